// SPDX-License-Identifier: GPL-3.0-or-later
// The three writers on small results the bytes build: layers of paths of
// move, corner and cubic commands with any colour, opacity and contour flag,
// and coordinates that may be ordinary, huge, tiny, negative, NaN or
// infinite. Each file written must be well formed for its format and hold
// no "nan" or "inf"; a writer that answers false must leave no file.
#include "export/AtomicFile.h"
#include "export/WriteResults.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// Set once before the first input. It holds one output file at a time, because each is checked and
// unlinked before the next is written. A failed check aborts, which skips the exit handler, so the
// offending file stays there to be examined.
std::string g_folder;

// The checkers rely on this not returning: after a failed bounds or search test, the lines that
// follow use the position without testing it again.
[[noreturn]] void fail(const char *format, const std::string &why)
{
    fprintf(stderr, "%s file: %s\n", format, why.c_str());
    abort();
}

// Draws 0 to 3 fall to the default, so half of the choices are ordinary image coordinates. When
// the input is used up the provider returns the low end of each range, which makes every further
// coordinate -300.
float coordinate(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 4: {  // any bit pattern: NaNs, infinities, subnormals, the largest floats
        // memcpy reinterprets the bits without breaking the aliasing rules, as a pointer cast
        // would.
        const uint32_t bits = in.ConsumeIntegral<uint32_t>();
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    }
    case 5:
        return (in.ConsumeBool() ? 1.0f : -1.0f) * in.ConsumeFloatingPointInRange<float>(1e9f, FLT_MAX);
    case 6:
        return (in.ConsumeBool() ? 1.0f : -1.0f) * in.ConsumeFloatingPointInRange<float>(0.0f, 1e-6f);
    case 7: {
        // Among these are values just past integer limits: 2147483648 is one more than the largest
        // int32_t, and 9.2233720e18f rounds to 2 to the power 63, one more than the largest
        // int64_t. A writer that casts a coordinate without checking its range meets them here.
        const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 FLT_MAX, -FLT_MAX, FLT_TRUE_MIN, -0.0f,
                                 9.2233720e18f, -9.2233720e18f, 2147483648.0f, 0.5f, -0.5f};
        return special[in.ConsumeIntegralInRange<size_t>(0, std::size(special) - 1)];
    }
    default:  // image coordinates, a little beyond the image at times
        return float(in.ConsumeIntegralInRange<int>(-300, 1300)) +
               float(in.ConsumeIntegral<uint8_t>()) / 256.0f;
    }
}

TracePoint point(FuzzedDataProvider &in)
{
    // x is consumed before y, so the same bytes give the same point.
    const float x = coordinate(in);
    return TracePoint{x, coordinate(in)};
}

// The result may have no layers, and a layer may have no paths, but a path has at least its
// opening move. The writers are thus tried on empty containers and on paths of a single move, not
// on paths without commands.
TraceResults makeResult(FuzzedDataProvider &in)
{
    TraceResults result(in.ConsumeIntegralInRange<size_t>(0, 4));
    int32_t layerIndex = 0;
    for (TraceResult &layer : result) {
        layer.layerIndex = layerIndex++;
        layer.color.r = in.ConsumeIntegralInRange<int32_t>(0, 255);
        layer.color.g = in.ConsumeIntegralInRange<int32_t>(0, 255);
        layer.color.b = in.ConsumeIntegralInRange<int32_t>(0, 255);
        // Opacity beyond its range as well: the writers clamp it.
        layer.color.a = in.ConsumeBool() ? 255 : in.ConsumeIntegralInRange<int32_t>(-300, 300);
        layer.contourLine = in.ConsumeBool();
        layer.paths.resize(in.ConsumeIntegralInRange<size_t>(0, 5));
        // Path numbers start at 1 and start again in each layer, while layer numbers start at 0.
        int32_t pathIndex = 1;
        for (TracePath &path : layer.paths) {
            path.index = pathIndex++;
            path.open = in.ConsumeBool();
            const size_t commands = in.ConsumeIntegralInRange<size_t>(1, 8);
            for (size_t k = 0; k < commands; ++k) {
                TraceCurve c;
                c.index = int32_t(k + 1);
                // The first is the opening move; later ones any command, a
                // few of them of no known type.
                c.type = k == 0 ? CURVE_MOVETO : in.ConsumeIntegralInRange<int32_t>(0, 4);
                c.p1 = point(in);
                // A move uses p1 alone and a cubic all three points; other types, the unknown ones
                // included, get p1 and p2. Points not drawn keep the value TraceCurve gives them.
                if (c.type != CURVE_MOVETO)
                    c.p2 = point(in);
                if (c.type == CURVE_CUBIC)
                    c.p3 = point(in);
                path.curves.push_back(c);
            }
        }
    }
    return result;
}

// False means the file could not be opened, which the caller takes as no file. An empty file still
// returns true with empty bytes, so it counts as written and goes on to the format's check.
bool readFile(const std::string &path, std::string &bytes)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream s;
    s << f.rdbuf();
    bytes = s.str();
    return true;
}

// "nan" or "inf" in any letter case: what printf and to_chars write for
// values no reader accepts.
void checkNoNonFinite(const char *format, const std::string &text)
{
    // Lowering the case byte by byte keeps the length, so a position found in the copy is also
    // valid in text.
    std::string lower = text;
    for (char &c : lower)
        c = char(tolower((unsigned char)c));
    // The letters are matched anywhere, not as whole words, so fixed text such as "info" in a
    // comment or layer name would fail too. The message quotes up to 80 bytes from 40 before the
    // match: a match at byte 100 shows bytes 60 to 139.
    for (const char *word : {"nan", "inf"}) {
        const size_t at = lower.find(word);
        if (at != std::string::npos)
            fail(format, std::string("'") + word + "' at byte " + std::to_string(at) + ": " +
                             text.substr(at > 40 ? at - 40 : 0, 80));
    }
}

// The cast matters: passing a negative char to isalnum is undefined.
bool isNameChar(char c)
{
    return isalnum((unsigned char)c) || c == '_' || c == ':' || c == '-' || c == '.';
}

// Well-formed XML as the SVG writer produces it: a declaration, a doctype,
// one root element "svg"; every element closed in order, every attribute
// quoted, no text but white space between the tags.
void checkSvg(const std::string &s)
{
    // Names of the elements still open, innermost last. For <svg><g/></svg>, svg is pushed, g is
    // never pushed because it closes itself, and the end tag pops svg.
    std::vector<std::string> open;
    bool rootSeen = false;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        if (s[i] != '<') {
            if (!isspace((unsigned char)s[i]))
                fail("SVG", "text outside the tags at byte " + std::to_string(i));
            ++i;
            continue;
        }
        // Comments also begin with "<!", so they are accepted only before the root, like the
        // declaration and the doctype. Each ends at the first closing mark found, so a ">" within
        // a doctype or comment would end it early.
        if (s.compare(i, 2, "<?") == 0 || s.compare(i, 2, "<!") == 0) {
            const char *close = s[i + 1] == '?' ? "?>" : ">";
            const size_t end = s.find(close, i);
            if (end == std::string::npos || !open.empty() || rootSeen)
                fail("SVG", "misplaced or unclosed declaration at byte " + std::to_string(i));
            i = end + strlen(close);
            continue;
        }
        const bool closing = s.compare(i, 2, "</") == 0;
        i += closing ? 2 : 1;
        const size_t nameStart = i;
        while (i < n && isNameChar(s[i]))
            ++i;
        const std::string name = s.substr(nameStart, i - nameStart);
        if (name.empty())
            fail("SVG", "a tag without a name at byte " + std::to_string(nameStart));
        if (closing) {
            while (i < n && isspace((unsigned char)s[i]))
                ++i;
            // open.empty() is tested before open.back(), which must not be called on an empty
            // vector.
            if (i >= n || s[i] != '>' || open.empty() || open.back() != name)
                fail("SVG", "end tag </" + name + "> does not close the open element");
            open.pop_back();
            ++i;
            continue;
        }
        // With nothing open, this tag has to be the root. rootSeen stays set after the root
        // closes, so a second root is refused.
        if (open.empty()) {
            if (rootSeen || name != "svg")
                fail("SVG", "root element <" + name + "> is not the one <svg>");
            rootSeen = true;
        }
        // Reads attributes until the tag ends. "/>" leaves the stack as it is, while ">" pushes
        // the name and so demands a matching end tag later.
        for (;;) {
            while (i < n && isspace((unsigned char)s[i]))
                ++i;
            if (i >= n)
                fail("SVG", "tag <" + name + "> not ended");
            if (s.compare(i, 2, "/>") == 0) {
                i += 2;
                break;
            }
            if (s[i] == '>') {
                open.push_back(name);
                ++i;
                break;
            }
            const size_t attrStart = i;
            while (i < n && isNameChar(s[i]))
                ++i;
            // No white space is accepted around the equals sign, and the bound on i + 1 comes
            // before the two reads it protects. In width="5", counted from the w, i stops at 5,
            // the value starts at 7 and the closing quote is at 8, which gives a length of 8 - 5 -
            // 2 = 1.
            if (i == attrStart || i + 1 >= n || s[i] != '=' || s[i + 1] != '"')
                fail("SVG", "unquoted or malformed attribute in <" + name + "> at byte " +
                                std::to_string(attrStart));
            const size_t close = s.find('"', i + 2);
            if (close == std::string::npos)
                fail("SVG", "attribute value not closed in <" + name + ">");
            const std::string value = s.substr(i + 2, close - i - 2);
            // An escaped "&amp;" fails as well, so the writer's attribute values must need no
            // escaping.
            if (value.find_first_of("<&") != std::string::npos)
                fail("SVG", "'<' or '&' in an attribute value of <" + name + ">");
            i = close + 1;
        }
    }
    // open.back() is read only when a root was seen. Without one nothing was ever pushed, and the
    // other message is used.
    if (!rootSeen || !open.empty())
        fail("SVG", rootSeen ? "<" + open.back() + "> never closed" : "no <svg> element");
}

// strtod needs a terminating NUL, which a view into the file does not have, so the text is copied
// first. Empty text and text of 400 characters or more are refused. The end test refuses trailing
// characters, as in "1.5x", but strtod also accepts "inf" and "nan", so finiteness is left to the
// caller.
bool parseWhole(std::string_view text, double &value)
{
    char buf[400];
    if (text.empty() || text.size() >= sizeof buf)
        return false;
    memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    char *end = nullptr;
    value = strtod(buf, &end);
    return *end == '\0';
}

// Group-code and value lines in pairs, CR LF after each; the header section
// first and EOF last; sections and polylines opened and closed in turn;
// every coordinate a finite number.
void checkDxf(const std::string &s)
{
    // Views into s: a large drawing has millions of lines.
    std::vector<std::pair<int, std::string_view>> groups;
    // Even counts are group codes and odd ones their values, so "  0" followed by "SECTION"
    // becomes the pair (0, "SECTION"). The counter has already moved on when a message is built,
    // so reported lines count from 1.
    size_t start = 0, lineNumber = 0;
    std::string_view code;
    while (start < s.size()) {
        const size_t end = s.find("\r\n", start);
        if (end == std::string::npos)
            fail("DXF", "last line without CR LF");
        const std::string_view line(s.data() + start, end - start);
        start = end + 2;
        if (lineNumber++ % 2 == 0) {
            code = line;
            const size_t digits = code.find_first_not_of(' ');
            // A code is at least three characters wide, padded with spaces on the left: "  0"
            // passes and "0" fails. A line of spaces alone is refused before digits is used as a
            // position.
            if (code.size() < 3 || digits == std::string::npos ||
                code.find_first_not_of("0123456789", digits) != std::string::npos)
                fail("DXF", "line " + std::to_string(lineNumber) + " is no group code: '" +
                                std::string(code) + "'");
        } else {
            // The value stays a view into s, while the code is copied to give atoi its terminator;
            // atoi skips the padding.
            groups.emplace_back(atoi(std::string(code).c_str()), line);
        }
    }
    if (lineNumber % 2 != 0)
        fail("DXF", "odd number of lines: a group code without its value");
    size_t g = 0;
    if (g < groups.size() && groups[g].first == 999)
        ++g;  // the comment
    using Group = std::pair<int, std::string_view>;
    // The size test comes first, so the two reads after it, and groups.back() below, stay within
    // the vector.
    if (groups.size() < g + 2 || groups[g] != Group(0, "SECTION") ||
        groups[g + 1] != Group(2, "HEADER"))
        fail("DXF", "does not start with the header section");
    if (groups.back() != Group(0, "EOF"))
        fail("DXF", "does not end with EOF");
    bool inSection = false, inTable = false, inPolyline = false;
    // Stops short of the last pair, already known to be EOF. An EOF met earlier, outside a table,
    // matches no case and fails as out of place.
    for (size_t k = g; k + 1 < groups.size(); ++k) {
        const int code = groups[k].first;
        const std::string_view value = groups[k].second;
        if (code == 0) {
            // The order of the cases matters. The section and table markers are judged first, then
            // whatever stands inside a table passes, and only then are drawing entities judged.
            // Outside tables only polylines are known, so a writer that starts to emit another
            // entity needs a case here.
            const bool ok = value == "SECTION"    ? !inSection
                            : value == "ENDSEC"   ? inSection && !inTable && !inPolyline
                            : value == "TABLE"    ? inSection && !inTable && !inPolyline
                            : value == "ENDTAB"   ? inTable
                            : inTable             ? true  // a table's entries
                            : value == "POLYLINE" ? inSection && !inPolyline
                            : value == "VERTEX"   ? inPolyline
                            : value == "SEQEND"   ? inPolyline
                                                  : false;
            if (!ok)
                fail("DXF", "entity " + std::string(value) + " out of place at group " +
                                std::to_string(k));
            // The state changes only after the entity was found in place, so each test above sees
            // the state before it.
            if (value == "SECTION" || value == "ENDSEC")
                inSection = value == "SECTION";
            if (value == "TABLE" || value == "ENDTAB")
                inTable = value == "TABLE";
            if (value == "POLYLINE" || value == "SEQEND")
                inPolyline = value == "POLYLINE";
        } else if (code >= 10 && code <= 59) {
            // Codes 10 to 59 must hold a finite number. A value too large for a double, such as
            // 1e999, parses as infinity and fails here.
            double v;
            if (!parseWhole(value, v) || !std::isfinite(v))
                fail("DXF", "group " + std::to_string(code) + " holds '" + std::string(value) + "'");
        } else if (code >= 60 && code <= 79) {
            double v;
            // A whole number is asked for by value, not by spelling: "7" and "7.0" pass, "7.5"
            // fails, and so does NaN, which never equals itself.
            if (!parseWhole(value, v) || v != std::floor(v))
                fail("DXF", "group " + std::to_string(code) + " holds '" + std::string(value) + "'");
        }
    }
    if (inSection || inTable || inPolyline)
        fail("DXF", "a section, table or polyline is not closed before EOF");
}

// "%PDF-" first, "%%EOF" last, and the cross-reference table that
// startxref names lists every object at the offset where it starts.
void checkPdf(const std::string &s)
{
    if (s.compare(0, 5, "%PDF-") != 0)
        fail("PDF", "no %PDF- header");
    // Line ends after the marker are optional, so they are skipped before the last five bytes are
    // compared.
    size_t end = s.size();
    while (end > 0 && (s[end - 1] == '\n' || s[end - 1] == '\r'))
        --end;
    if (end < 5 || s.compare(end - 5, 5, "%%EOF") != 0)
        fail("PDF", "does not end with %%EOF");
    // The search runs from the end to find the last startxref. The 9 skips the word itself, and
    // strtoul skips the line end before the number.
    const size_t sx = s.rfind("startxref");
    if (sx == std::string::npos)
        fail("PDF", "no startxref");
    const size_t xref = strtoul(s.c_str() + sx + 9, nullptr, 10);
    // The bound is tested first because compare throws when its position lies beyond the end.
    if (xref >= s.size() || s.compare(xref, 4, "xref") != 0)
        fail("PDF", "startxref does not point at the xref table");
    const char *p = s.c_str() + xref + 4;
    char *next = nullptr;
    // The line after "xref" gives the first object number and the number of entries: "0 6" covers
    // objects 0 to 5.
    const unsigned long first = strtoul(p, &next, 10);
    const unsigned long count = strtoul(next, &next, 10);
    while (*next == '\r' || *next == '\n' || *next == ' ')
        ++next;
    // Each entry takes 20 bytes: ten digits of offset, a space, five of generation, a space, the
    // letter and a two-byte line end. That puts the letter at index 10 + 1 + 5 + 1 = 17. A count
    // larger than the table ends at the size test instead of reading past the text.
    for (unsigned long k = 0; k < count; ++k, next += 20) {
        if (size_t(next - s.c_str()) + 20 > s.size())
            fail("PDF", "xref table cut short");
        // Free entries name no object in the file, so their offsets are not followed.
        if (next[17] != 'n')
            continue;
        const size_t offset = strtoul(next, nullptr, 10);
        // With first 0, entry 1 holding offset 15 requires "1 0 obj" at byte 15.
        const std::string head = std::to_string(first + k) + " 0 obj";
        if (offset >= s.size() || s.compare(offset, head.size(), head) != 0)
            fail("PDF", "object " + std::to_string(first + k) + " is not at its xref offset");
    }
}

}  // namespace

// Runs once, before any input. A failure to make the folder exits instead of aborting, since it
// says nothing about the writers.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/qm-fuzz-writers-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern must be writable and is copied to
    // g_folder only afterwards.
    if (mkdtemp(&pattern[0]) == nullptr) {
        perror("mkdtemp");
        exit(1);
    }
    g_folder = pattern;
    // The sync before each rename costs a disk flush per input and proves
    // nothing here.
    AtomicFile::setSystemCalls(nullptr, [](int) { return 0; });
    // rmdir removes only an empty folder, which holds as long as each input unlinks its files.
    // g_folder was constructed before this registration, so it is destroyed after the handler has
    // run.
    atexit([] { rmdir(g_folder.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Half of the sizes are ordinary and the rest any int32_t, zero and negative ones included. An
    // empty input gives the smallest int32_t for both sides and a result without layers.
    const int32_t width = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(1, 2000)
                                           : in.ConsumeIntegral<int32_t>();
    const int32_t height = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(1, 2000)
                                            : in.ConsumeIntegral<int32_t>();
    ExportOptions options;
    options.svgPrecision = in.ConsumeIntegralInRange<int>(0, 3);
    const TraceResults result = makeResult(in);

    const struct {
        ExportFormat format;
        const char *name;
        void (*check)(const std::string &);
        bool text;
    } writers[] = {{ExportFormat::SVG, "SVG", checkSvg, true},
                   {ExportFormat::DXF, "DXF", checkDxf, true},
                   {ExportFormat::PDF, "PDF", checkPdf, false}};
    for (const auto &w : writers) {
        const std::string path = g_folder + "/out." + exportFormatExtension(w.format);
        const bool written = writeResults(w.format, path, result, width, height, options);
        std::string bytes;
        const bool exists = readFile(path, bytes);
        // Checks both directions: success needs a file, and refusal must leave none, not even a
        // partial one.
        if (written != exists)
            fail(w.name, written ? "reported written but no file" : "not written but a file left");
        // Empty means no layers at all. A result whose layers hold no paths may be written or
        // refused, as long as the answer matches the file.
        if (result.empty() && written)
            fail(w.name, "written for an empty result");
        if (!written)
            continue;
        // The word search is for the text formats; the PDF's bytes go to checkPdf alone.
        if (w.text)
            checkNoNonFinite(w.name, bytes);
        w.check(bytes);
        // The paths are reused for each input, so a file left here would make a later refusal look
        // like one that left its output behind.
        unlink(path.c_str());
    }
    return 0;
}
