// HTML of the development site's pages.
#pragma once

#include <string>

namespace devsite::pages {

std::string html_escape(const std::string &text);

// A whole page in the site's chrome. `email` empty: not signed in.
std::string page(const std::string &title, const std::string &body_html, const std::string &email);

std::string home_body();
// `form_path` is "/LoginPage.php" or "/RegisterPage.php".
std::string account_form_body(const std::string &form_path, const std::string &csrf, const std::string &error,
                              const std::string &email);
std::string services_body();
std::string tool_body(const std::string &name);
std::string tools_page_body();
std::string not_found_body();

} // namespace devsite::pages
