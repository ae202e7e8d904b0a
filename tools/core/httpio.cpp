/*
 * Reads and builds the small part of HTTP/1 that the control server needs. parseRequest works on a
 * buffer that the caller keeps filling until a whole request is in it, while httpAnswer turns a
 * status and body into an answer that announces the connection's end. Path and query are left
 * encoded by parseRequest; queryValue and percentDecode decode them later.
 */
#include "httpio.h"

#include <cctype>
#include <vector>

namespace kestro::core {

namespace {

// Gives one part more than there are separators, so even an empty text yields one part and
// parseRequest can read lines[0].
std::vector<std::string> split(const std::string &text, char by)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(by, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char *reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

} // namespace

std::string trimmed(const std::string &text)
{
    std::size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1])))
        --b;
    return text.substr(a, b - a);
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A '%' without two hex digits after it is kept as it stands: "a%2Fb" gives "a/b", while "%zz" and
// "%4" stay.
std::string percentDecode(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Changes buffer and request only on Done, so after NeedMore the caller can append bytes and call
// again. Bytes past the request stay in buffer.
Parse parseRequest(std::string &buffer, HttpRequest &request)
{
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos)
        return buffer.size() > 65536 ? Parse::Bad : Parse::NeedMore;
    const std::vector<std::string> lines = split(buffer.substr(0, end), '\n');
    const std::vector<std::string> first = split(trimmed(lines[0]), ' ');
    if (first.size() != 3 || !startsWith(first[2], "HTTP/1."))
        return Parse::Bad;
    HttpRequest r;
    r.method = first[0];
    const std::string &target = first[1];
    const std::size_t q = target.find('?');
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Trimming also removes the carriage return left by splitting at the line feed.
        const std::string line = trimmed(lines[i]);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return Parse::Bad;
        // Names are stored in lower case, so lookups use that form; a repeated header keeps its
        // last value.
        r.headers[lower(trimmed(line.substr(0, colon)))] = trimmed(line.substr(colon + 1));
    }
    long long length = 0;
    if (r.headers.count("content-length")) {
        const std::string text = r.headers["content-length"];
        // Nine digits at most keep stoll in range; the body itself may be up to 1048576 bytes
        // long.
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
            return Parse::Bad;
        length = std::stoll(text);
        if (length > 1 << 20)
            return Parse::Bad;
    }
    // The 4 covers the line ends that close the head: a head of 100 bytes with a length of 20
    // needs 124 bytes in buffer.
    if (buffer.size() < end + 4 + std::size_t(length))
        return Parse::NeedMore;
    r.body = buffer.substr(end + 4, std::size_t(length));
    buffer.erase(0, end + 4 + std::size_t(length));
    request = std::move(r);
    return Parse::Done;
}

std::string httpAnswer(int status, const std::string &body, const std::string &contentType)
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + ' ' + reason(status) + "\r\n";
    // A 204 answer carries no body in HTTP, so it gets no content headers and body is dropped.
    if (status != 204) {
        out += "Content-Type: " + contentType + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (status != 204)
        out += body;
    return out;
}

// The first parameter with the name wins. Without '=' its value is empty, yet found is set.
std::string queryValue(const std::string &query, const std::string &name, bool *found)
{
    *found = false;
    for (const std::string &pair : split(query, '&')) {
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) != name)
            continue;
        *found = true;
        std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        // Plus signs turn to spaces before decoding, so an encoded one survives: "a%2Bb+c" gives
        // "a+b c".
        for (char &c : value)
            if (c == '+')
                c = ' ';
        return percentDecode(value);
    }
    return {};
}

} // namespace kestro::core
