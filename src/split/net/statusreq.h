// The gate's plain HTTP status request, "GET /tolm/status?p=<profile folder>",
// as pure functions of the bytes received: the gate reads, asks
// judgeStatusRequest, and answers with one of the fixed responses below.
#pragma once

#include <string>
#include <string_view>

namespace tolm::split {

struct statusVerdict {
  enum kind {
    needMore,   // the request head is not complete yet
    notFound,   // unreadable, not GET, or another path
    forbidden,  // sent by a web page, or addressed to a name other than this machine
    answer,     // answer with the status
  };
  kind k = needMore;
  std::string hello;  // with answer: the profile folder to record; empty for none
};

// Judges the bytes received so far, from the first byte of the request. A head
// longer than `limit` bytes is unreadable.
statusVerdict judgeStatusRequest(std::string_view received, std::size_t limit);

// True for a Chrome profile folder name: Default, "Profile <n>", "Guest
// Profile", or up to 64 letters, digits, blanks, '_', '.' and '-' that begin
// with a letter or digit.
bool isProfileFolderName(std::string_view s);

inline constexpr std::string_view kStatusNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kStatusForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// The 200 answer with a JSON body.
std::string statusAnswer(std::string_view body);

}  // namespace tolm::split
