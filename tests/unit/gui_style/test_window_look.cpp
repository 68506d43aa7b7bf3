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
    ::testing::Values(
        SheetCase{"color: @YELLOW; background: @BLACK;", "color: #ffe000; background: #000000;"},
        // A longer name is never read as a shorter one with letters after it.
        SheetCase{"@TEXT @TEXT_DIM @TEXT_DARK @TEXT_DARKER", "#888888 #666666 #444444 #333333"},
        SheetCase{"@EDGE @EDGE_LIGHT @BG @BUSY_GROUND", "#2a2a2a #3a3a3a #0a0a0a #3a3000"},
        SheetCase{"@SURFACE @TRACK @ROW @WHITE @GREEN @RED", "#111111 #1a1a1a #141414 #ffffff #4caf50 #f44336"},
        // What is not a palette name stays as it stands, ids included.
        SheetCase{"#v5findbar { margin: @NOPE; }", "#v5findbar { margin: @NOPE; }"},
        // Nor is a longer word that starts with one, or one run into other letters:
        // an e-mail address, a decorator, a lower-case word.
        SheetCase{"@TEXTURE @REDIRECT @BGX @RED2", "@TEXTURE @REDIRECT @BGX @RED2"},
        SheetCase{"to:ADMIN@RED.COM a@BG @Component @red @RED_", "to:ADMIN@RED.COM a@BG @Component @red @RED_"},
        SheetCase{"@@RED", "@@RED"},
        // A name ends where the word ends, before any punctuation.
        SheetCase{"'@RED';(@BG)@WHITE,@EDGE_DARK.", "'#f44336';(#0a0a0a)#ffffff,#1f1f1f."},
        // A colour with alpha is written as rgba(), with alpha from 0 to 1.
        SheetCase{"background:@SCROLL_THUMB;x:@SCROLL_THUMB_HOVER",
                  "background:rgba(255,255,255,0.25);x:rgba(255,255,255,0.45)"},
        SheetCase{"", ""}));

struct CssCase {
    QColor color;
    const char *expected;
};

class Css : public ::testing::TestWithParam<CssCase> {};

TEST_P(Css, OpaqueAsHexOtherwiseAsRgba)
{
    EXPECT_EQ(window_look::css(GetParam().color).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Css,
                         ::testing::Values(CssCase{QColor(0xFF, 0xE0, 0x00), "#ffe000"},
                                           CssCase{QColor(0, 0, 0, 0), "rgba(0,0,0,0)"},
                                           CssCase{QColor(255, 255, 255, 64), "rgba(255,255,255,0.251)"},
                                           CssCase{QColor(10, 20, 30, 254), "rgba(10,20,30,0.996)"},
                                           CssCase{QColor::fromRgbF(1, 0, 0, 0.5), "rgba(255,0,0,0.5)"}));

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
