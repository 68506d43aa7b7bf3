// Pure decisions of the main window: its size and place, tool pages, token masking.
#include "shell/window_p.h"

#include <gtest/gtest.h>

// Checks four pure helpers of the window code with tables of inputs and expected results: the
// initial geometry, the tool type found in a URL, the masking of a token for display and the
// building of the start URL. Each table has a small struct and a parameterised suite that makes
// one call per row, so a new case is a new row. The start URL test loops over its tokens instead.
// No window is created and the tests share no state.
struct GeometryCase {
    int screen_w, screen_h;
    int w, h, x, y;
};

class WindowGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(WindowGeometry, SeventyPercentTruncatedAndCentredFromThatSize)
{
    const auto &c = GetParam();
    const shell::Geometry g = shell::compute_geometry(c.screen_w, c.screen_h);
    EXPECT_EQ(g.width, c.w);
    EXPECT_EQ(g.height, c.h);
    EXPECT_EQ(g.x, c.x);
    EXPECT_EQ(g.y, c.y);
}

// Width and height are 70 % of the screen, cut to whole pixels, and the place is half of what
// remains, also cut. For 1366x768 that is 956.2 and 537.6, so 956x537 at (1366 - 956) / 2 = 205
// and (768 - 537) / 2 = 115. In double arithmetic 0.7 * 1440 falls just below 1008, which is why
// 1440 gives 1007, and likewise 720 gives 503. Rounding instead of truncating would break these
// rows.
INSTANTIATE_TEST_SUITE_P(Screens, WindowGeometry,
                         ::testing::Values(GeometryCase{1920, 1080, 1344, 756, 288, 162},
                                           GeometryCase{2560, 1440, 1792, 1007, 384, 216},
                                           GeometryCase{1440, 900, 1007, 630, 216, 135},
                                           GeometryCase{1366, 768, 956, 537, 205, 115},
                                           GeometryCase{1280, 720, 896, 503, 192, 108},
                                           // Below the minimum: the place still comes from the 70 % size.
                                           GeometryCase{800, 600, 560, 420, 120, 90}));

struct ToolCase {
    const char *url;
    const char *type; // nullptr: not a tool page
};

class ToolLookup : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolLookup, FirstToolNameInTableOrderCaseSensitiveAnyHost)
{
    const auto &c = GetParam();
    const auto type = shell::_get_converter_type(QString::fromUtf8(c.url));
    if (c.type) {
        // This has to be an ASSERT, because the next line dereferences the optional, which is
        // undefined when it is empty.
        ASSERT_TRUE(type.has_value()) << c.url;
        EXPECT_EQ(type->toStdString(), c.type) << c.url;
    } else {
        EXPECT_FALSE(type.has_value()) << c.url << " -> " << type.value_or(QString()).toStdString();
    }
}

// The query is searched as well as the path, so a tool name in a parameter counts. The mixed rows
// fix part of the table's order: ClipMorph comes before ClipShrink, and ToneMorph before PixMorph.
INSTANTIATE_TEST_SUITE_P(Urls, ToolLookup,
                         ::testing::Values(ToolCase{"http://127.0.0.1:8470/ClipMorph.php", "video"},
                                           ToolCase{"http://127.0.0.1:8470/ToneMorph.php", "audio"},
                                           ToolCase{"http://127.0.0.1:8470/PixMorph.php", "photo"},
                                           ToolCase{"http://127.0.0.1:8470/ClipShrink.php", "compress"},
                                           // Both names: table order decides, not position in the URL.
                                           ToolCase{"http://127.0.0.1:8470/ClipShrink.php?from=ClipMorph", "video"},
                                           ToolCase{"http://127.0.0.1:8470/x?a=PixMorph&b=ToneMorph", "audio"},
                                           ToolCase{"http://127.0.0.1:8470/clipmorph.php", nullptr},
                                           ToolCase{"http://127.0.0.1:8470/CLIPSHRINK", nullptr},
                                           ToolCase{"https://elsewhere.example/ToneMorph", "audio"},
                                           ToolCase{"http://127.0.0.1:8470/ServicesPage.php", nullptr},
                                           ToolCase{"", nullptr}));

struct MaskCase {
    const char *url;
    const char *shown;
};

class TokenMasking : public ::testing::TestWithParam<MaskCase> {};

TEST_P(TokenMasking, OnlyTheTokenValueIsHidden)
{
    EXPECT_EQ(shell::detail::mask_token(QString::fromUtf8(GetParam().url)).toStdString(), GetParam().shown);
}

// The parameter name must match as a whole, so mytoken and tokens keep their values. The mask is
// three asterisks whatever the value's length, even for an empty one, and a value ends at the next
// ampersand, leaving the later parameters and the fragment untouched.
INSTANTIATE_TEST_SUITE_P(
    Urls, TokenMasking,
    ::testing::Values(MaskCase{"http://127.0.0.1:8470/launcher_auth.php?token=abc-DEF_123",
                               "http://127.0.0.1:8470/launcher_auth.php?token=***"},
                      MaskCase{"http://h/p?a=1&token=s3cr3t&b=%20x#frag", "http://h/p?a=1&token=***&b=%20x#frag"},
                      MaskCase{"http://h/p?mytoken=keep&token=", "http://h/p?mytoken=keep&token=***"},
                      MaskCase{"http://h/p?token=a%2Fb", "http://h/p?token=***"},
                      MaskCase{"http://h/launcher_auth.php", "http://h/launcher_auth.php"},
                      MaskCase{"http://h/p?tokens=1", "http://h/p?tokens=1"}, MaskCase{"", ""}));

TEST(StartUrl, TheTokenGoesInExactlyAsGiven)
{
    EXPECT_EQ(shell::detail::start_url(std::nullopt), shell::URL());
    // These tokens would change under percent-encoding, decoding or parsing: reserved characters,
    // a blank, %41 that would decode to A, the invalid escape %zz, a number too long for 64 bits,
    // JSON text and non-ASCII letters.
    for (const char *token : {"LT-9f8e7d6c5b4a", "a+b/c=d&e", "with blank", "%41%zz", "12345678901234567890123",
                              "[1, \"x\"]", "\xc3\xa9t\xc3\xa9"}) {
        EXPECT_EQ(shell::detail::start_url(QString::fromUtf8(token)),
                  shell::URL() + "/launcher_auth.php?token=" + QString::fromUtf8(token))
            << token;
    }
}
