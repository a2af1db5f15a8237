// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's mode options come from the settings table: each row
// with an option is listed in --help with its range and default, and the
// option puts its value into the record the trace runs with.
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char *modeFor(const SettingRange &row)
{
    if (row.pages & kColorPage)
        return "color";
    return (row.pages & kAreaPage) ? "area" : "line";
}

// A position as the window shows it, and as the option takes it.
std::string shown(const SettingRange &row, int position)
{
    if (row.scale == 1)
        return std::to_string(position);
    int decimals = 0;  // as many as the scale has zeros: 0.45, 113.6
    for (int s = row.scale; s >= 10; s /= 10)
        ++decimals;
    char text[32];
    snprintf(text, sizeof text, "%.*f", decimals, double(position) / row.scale);
    return text;
}

ParseStatus parse(std::vector<std::string> args, CliOptions &options, std::string &message)
{
    args.insert(args.begin(), "quillmark-trace");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    return parseOptions(int(argv.size()), argv.data(), options, message);
}

}  // namespace

TEST(CliSettingsTable, EveryOptionOfTheTableSetsItsSetting)
{
    const std::string help = usageText();
    for (const SettingRange *row : settings::kSettings) {
        if (row->option == nullptr)
            continue;
        SCOPED_TRACE(row->option);
        const int start = row->load(CliOptions().trace);
        std::vector<std::string> args{"in.png", "-o", "out.svg", "--mode", modeFor(*row),
                                      row->option};
        int expected = 0;
        if (row->kind == ControlKind::Slider) {
            EXPECT_NE(help.find(std::string(row->option) + " N"), std::string::npos);
            EXPECT_NE(help.find(shown(*row, row->lo) + "-" + shown(*row, row->hi) +
                                " (default " + shown(*row, start) + ")"),
                      std::string::npos);
            expected = start == row->hi ? row->lo : row->hi;
            args.push_back(shown(*row, expected));
        } else {
            EXPECT_NE(help.find(std::string("  ") + row->option + " "), std::string::npos);
            expected = start != 0 ? 0 : 1;
        }
        // Hairline is a choice about centre lines.
        if (row->id == SettingId::Hairline)
            args.push_back("--centerlines");
        CliOptions options;
        std::string message;
        ASSERT_EQ(parse(args, options, message), PARSE_OK) << message;
        EXPECT_EQ(row->load(options.trace), expected);
        // Nothing else moved, but a row that shares the record's field.
        for (const SettingRange *other : settings::kSettings) {
            TraceSettings probe = settings::initial();
            other->store(probe, other->lo == 0 ? 1 : other->lo);
            const bool sharesField = row->load(probe) != row->load(settings::initial());
            if (other != row && !sharesField) {
                EXPECT_EQ(other->load(options.trace), other->load(settings::initial()))
                    << other->label;
            }
        }
    }
}

// A value outside the row's range is a usage error that names the range.
TEST(CliSettingsTable, ValuesOutsideTheRangeAreRefused)
{
    for (const SettingRange *row : settings::kSettings) {
        if (row->option == nullptr || row->kind != ControlKind::Slider)
            continue;
        SCOPED_TRACE(row->option);
        for (int value : {row->lo - 1, row->hi + 1}) {
            CliOptions options;
            std::string message;
            EXPECT_EQ(parse({"in.png", "-o", "out.svg", "--mode", modeFor(*row), row->option,
                             shown(*row, value)},
                            options, message),
                      PARSE_USAGE_ERROR);
            EXPECT_NE(message.find("from " + shown(*row, row->lo) + " to " + shown(*row, row->hi)),
                      std::string::npos)
                << message;
        }
    }
}
