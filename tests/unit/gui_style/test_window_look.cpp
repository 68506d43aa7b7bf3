// The native windows' shared look: style sheets that name the palette's colours.
#include "gui_style/window_look.h"

#include <gtest/gtest.h>

namespace {

struct SheetCase {
    const char *text;
    const char *expected;
};

class Sheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(Sheet, NamesStandForThePalettesColours)
{
    EXPECT_EQ(window_look::sheet(QString::fromLatin1(GetParam().text)).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Sheet,
    ::testing::Values(SheetCase{"color: @YELLOW; background: @BLACK;", "color: #ffe000; background: #000000;"},
                      // A longer name is never read as a shorter one with letters after it.
                      SheetCase{"@TEXT @TEXT_DIM @TEXT_DARK @TEXT_DARKER", "#888888 #666666 #444444 #333333"},
                      SheetCase{"@EDGE @EDGE_LIGHT @BG @BUSY_GROUND", "#2a2a2a #3a3a3a #0a0a0a #3a3000"},
                      SheetCase{"@SURFACE @TRACK @ROW @WHITE @GREEN @RED",
                                "#111111 #1a1a1a #141414 #ffffff #4caf50 #f44336"},
                      // What is not a palette name stays as it stands, ids included.
                      SheetCase{"#v5findbar { margin: @NOPE; }", "#v5findbar { margin: @NOPE; }"}));

} // namespace
