// Minimal HTTP/1.1 request parsing and answers for the stand-in core's control interface.
#pragma once

#include <map>
#include <string>

namespace kestro::core {

struct HttpRequest {
    std::string method;
    std::string path;   // raw (still percent-encoded), without the query
    std::string query;  // raw, without "?"
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header(const std::string &name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

enum class Parse { NeedMore, Done, Bad };

// Takes one complete request off the front of buffer.
Parse parseRequest(std::string &buffer, HttpRequest &request);

// One answer with a body; Connection: close.
std::string httpAnswer(int status, const std::string &body, const std::string &contentType = "application/json; charset=utf-8");

// The value of one query parameter, percent-decoded ("+" as blank); found tells whether it was there.
std::string queryValue(const std::string &query, const std::string &name, bool *found);

// Percent-decoding of a URL component.
std::string percentDecode(const std::string &text);

// Helpers on byte strings.
std::string trimmed(const std::string &text);
std::string lower(std::string text);
bool startsWith(const std::string &text, const std::string &prefix);

} // namespace kestro::core
