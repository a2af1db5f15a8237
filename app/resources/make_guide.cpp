// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the user guide from its template, making the lists of the mode
// pages' settings from the settings table: each setting's caption, its
// paragraph, its range and where it starts.
//   make_guide TEMPLATE OUTPUT
// In the template, <!--settings:N--> becomes the list of the settings on
// mode page N (0 Color, 1 Area, 2 Line) that no earlier page shows, and
// <!--shared:N--> the captions of those page N shares with an earlier page.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/TraceSettings.h"

namespace {

const char *const kPageNames[] = {"Color Mode", "Area Mode", "Line Mode"};

bool onPage(const SettingRange &row, int page)
{
    return (row.pages & (1u << page)) != 0;
}

bool onEarlierPage(const SettingRange &row, int page)
{
    for (int p = 0; p < page; ++p)
        if (onPage(row, p))
            return true;
    return false;
}

// A position as the window's read-out shows it.
std::string shownPosition(const SettingRange &row, int position)
{
    if (row.scale == 1)
        return std::to_string(position);
    // As many decimals as the scale has zeros: 0.45, 113.6.
    int decimals = 0;
    for (int32_t s = row.scale; s >= 10; s /= 10)
        ++decimals;
    char text[32];
    snprintf(text, sizeof text, "%.*f", decimals, double(position) / row.scale);
    return text;
}

// The range and the start, after the paragraph.
std::string rangeNote(const SettingRange &row)
{
    if (row.kind == ControlKind::CheckBox)
        return row.initial != 0 ? "On at start." : "Off at start.";
    if (row.kind == ControlKind::Choice) {
        std::string items;
        for (int item = row.lo; item <= row.hi; ++item)
            items += std::string(item == row.lo ? "" : item == row.hi ? " or " : ", ") +
                     row.items[item];
        return items + "; " + row.items[row.initial] + " at start.";
    }
    return "From " + shownPosition(row, row.lo) + " to " + shownPosition(row, row.hi) +
           "; starts at " + shownPosition(row, row.initial) + ".";
}

std::string settingsList(int page)
{
    std::string html = "<dl>\n";
    for (const SettingRange *row : settings::kSettings) {
        if (!onPage(*row, page) || onEarlierPage(*row, page))
            continue;
        html += std::string("  <dt>") + row->label + "</dt>\n  <dd>" + row->guide + " <i>" +
                rangeNote(*row) + "</i>";
        if (const SettingRange *needed = settings::settingRow(row->needs))
            html += std::string(" Greyed out while ") + needed->label + " is " +
                    (needed->items != nullptr ? needed->items[0] : "off") + ".";
        for (int p = page + 1; p < 3; ++p)
            if (onPage(*row, p))
                html += std::string(" Shared with ") + kPageNames[p] + ".";
        html += "</dd>\n";
    }
    return html + "</dl>";
}

std::string sharedCaptions(int page)
{
    std::vector<std::string> labels;
    for (const SettingRange *row : settings::kSettings)
        if (onPage(*row, page) && onEarlierPage(*row, page))
            labels.push_back(row->label);
    std::string text;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i > 0)
            text += i + 1 == labels.size() ? " and " : ", ";
        text += labels[i];
    }
    return text;
}

// Replaces every <!--NAME:N--> of text by make(N).
bool expand(std::string &text, const std::string &name, std::string (*make)(int))
{
    const std::string open = "<!--" + name + ":";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        const size_t end = text.find("-->", at);
        if (end == std::string::npos)
            return false;
        const std::string page = text.substr(at + open.size(), end - at - open.size());
        if (page.size() != 1 || page[0] < '0' || page[0] > '2')
            return false;
        const std::string made = make(page[0] - '0');
        text.replace(at, end + 3 - at, made);
        at += made.size();
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: make_guide TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (!in) {
        fprintf(stderr, "make_guide: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string text = buffer.str();
    if (!expand(text, "settings", settingsList) || !expand(text, "shared", sharedCaptions)) {
        fprintf(stderr, "make_guide: a marker of %s is not closed or names no page\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        fprintf(stderr, "make_guide: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
