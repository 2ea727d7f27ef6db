// The split page's HTML with its start-up data and the add-server dialog's
// script filled in.
//
// Thread safety: plain functions.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace tolm::split {

// The page data version the split page expects.
inline constexpr std::string_view kSplitPageVersion = "1.7.0";

// `data` as JSON that cannot end a script element: every "<", ">" and "&"
// is written as its \u escape. Invalid UTF-8 is replaced, never thrown.
std::string scriptSafeJson(const json& data);

// `page` with the first "/*DATA*/null" replaced by scriptSafeJson(data) and
// then the first "<!--ADDSERVER-->" by a script element holding `addServer`.
std::string fillSplitPage(std::string_view page, std::string_view addServer, const json& data);

// The start-up data object: the six arguments, the version and, when this
// build carries it, the font in Base64.
json splitPageData(const std::string& platform, bool nav, bool add, bool record,
                   const std::string& theme, const std::string& site);

// The carried split page filled in; empty when this build carries no page.
std::string splitPageFor(const std::string& platform, bool nav, bool add, bool record,
                         const std::string& theme, const std::string& site);

}  // namespace tolm::split
