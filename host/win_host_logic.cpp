/*
 * Makes the Windows host's decisions without any Windows API call, so each result depends only on
 * its arguments. It scales the initial window rectangle by DPI and maps the light-theme registry
 * value to the dark-mode attribute. It also recognises the theme-change messages and converts the
 * UTF-16 command line to UTF-8 arguments.
 */
#include "win_host_logic.h"

namespace WinHostLogic {

Rect scaledInitialRect(unsigned dpi)
{
    // Example: at 144 DPI the scale is 1.5, so 40,40 1700x1000 becomes 60,60 2550x1500; at 120 DPI
    // a scale of 1.25 gives 50,50 2125x1250.
    const double scale = double(dpi == 0 ? kBaseDpi : dpi) / double(kBaseDpi);
    const auto scaled = [scale](int value) { return static_cast<int>(double(value) * scale); };
    return {scaled(kInitialLogicalRect.x), scaled(kInitialLogicalRect.y), scaled(kInitialLogicalRect.width),
            scaled(kInitialLogicalRect.height)};
}

std::optional<std::uint32_t> darkModeAttribute(std::optional<std::uint32_t> appsUseLightTheme)
{
    if (!appsUseLightTheme)
        return std::nullopt;
    // A value of 0 gives dark mode 1; any non-zero value, not only 1, gives 0.
    return *appsUseLightTheme == 0 ? 1u : 0u;
}

bool reappliesTheme(unsigned message)
{
    return message == kWmDwmColorizationColorChanged || message == kWmSettingChange;
}

std::string utf8FromUtf16(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A surrogate pair is merged into one code point before encoding: for 0xD83D 0xDE00, (0x3D
        // << 10) + 0x200 + 0x10000 = 0x1F600.
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate at the end or not followed by a low one, and a lone low surrogate,
            // empty the whole result instead of leaving a partial string.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return {};
            code = 0x10000 + ((code - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return {};
        }
        // Code points below 0x80, 0x800 and 0x10000 take one, two and three bytes; the rest take
        // four.
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::vector<std::string> entryArguments(const std::vector<std::u16string> &commandLine)
{
    std::vector<std::string> arguments;
    // Starts at 1 to drop the program name; an empty command line gives no arguments.
    for (std::size_t i = 1; i < commandLine.size(); ++i)
        arguments.push_back(utf8FromUtf16(commandLine[i]));
    return arguments;
}

int exitCode(bool windowCreated)
{
    return windowCreated ? kExitNormal : kExitWindowFailed;
}

} // namespace WinHostLogic
