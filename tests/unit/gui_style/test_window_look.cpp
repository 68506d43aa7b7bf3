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

// The slider's and the menu's sheets: every colour a palette name that was found, none left
// as "@NAME", and the rules that make their looks.
TEST(Makers, SliderAndMenuSheetsUseThePalette)
{
    const QString slider = window_look::slider_style();
    EXPECT_FALSE(slider.contains('@')) << slider.toStdString();
    EXPECT_TRUE(slider.contains("QSlider::handle:horizontal { background: #ffe000; width: 12px;"))
        << slider.toStdString();
    EXPECT_TRUE(slider.contains("QSlider::groove:horizontal { background: #1a1a1a; height: 4px; }"));
    EXPECT_TRUE(slider.contains("QSlider { background: #141414; }"));

    const QString menu = window_look::menu_style();
    EXPECT_FALSE(menu.contains('@')) << menu.toStdString();
    EXPECT_TRUE(menu.contains("QComboBox { background: #111111; color: #aaaaaa; border: none; padding: 4px; }"));
    EXPECT_TRUE(menu.contains("QComboBox:on { background: #1a1a1a; color: #ffe000; }"));
    EXPECT_TRUE(menu.contains("QComboBox QAbstractItemView::item:selected { background: #ffe000; color: #000000; }"));
    EXPECT_EQ(window_look::menu_list_style(), "background: #111111; border: none; padding: 0px; margin: 0px;");
}

// A converter window's flat button: its text colour, its ground, and the faint text while
// disabled, in that order of arguments.
TEST(Makers, FlatButtonWithADisabledColour)
{
    EXPECT_EQ(window_look::flat_button_style(window_look::BLACK, window_look::YELLOW, 8, 2, window_look::TEXT_FAINT),
              "QPushButton { color: #000000; background: #ffe000; border: none; padding: 2px 8px; }"
              "QPushButton:disabled { color: #555555; }");
}

} // namespace
