// Request heads for the HTTP output's head tests and benchmark: a GET with chosen header lines,
// pieces repeated, and the headers a browser sends beside them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace httpheads {

// A head for /GETCARD: `target` as the request target, then `lines` (whole header lines).
inline std::string Head(const std::string& lines, const std::string& target = "/GETCARD") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lines + "\r\n";
}

inline std::string Repeat(size_t n, const std::function<std::string(size_t)>& piece) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += piece(i);
  return s;
}

inline const std::string kBrowser =
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: it-IT,it;q=0.8,en-US;q=0.5,en;q=0.3\r\nAccept-Encoding: gzip, deflate\r\n"
    "Origin: http://192.168.1.20\r\nReferer: http://192.168.1.20/accettazione.html\r\nConnection: keep-alive\r\n";

}  // namespace httpheads
