#include "stub.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <openssl/evp.h>
#include <sstream>

namespace winstub {

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// An empty result means that no state is kept. A failure to create the folder is not reported
// here; it shows when a file in it is opened.
std::string stateDir()
{
    const std::string dir = env("KS_STUB_STATE");
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
    }
    return dir;
}

// A missing file and an empty one both return an empty string; only *ok tells them apart.
std::string readFile(const std::string &path, bool *ok)
{
    std::ifstream in(path, std::ios::binary);
    if (ok)
        *ok = static_cast<bool>(in);
    if (!in)
        return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool printScripted(const std::string &name)
{
    const std::string dir = stateDir();
    if (dir.empty())
        return false;
    bool ok = false;
    const std::string scripted = readFile(dir + "/" + name, &ok);
    if (ok)
        std::fputs(scripted.c_str(), stdout);
    return ok;
}

// Fills a sibling file and renames it over path, so path itself is not truncated while the data is
// being written. The inner scope closes the stream before the rename.
bool writeFile(const std::string &path, const std::string &data)
{
    const std::string temp = path + ".stubtmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << data;
        if (!out)
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

Json loadState(const std::string &name)
{
    const std::string dir = stateDir();
    if (dir.empty())
        return Json::object();
    bool ok = false;
    const std::string text = readFile(dir + "/" + name, &ok);
    if (!ok)
        return Json::object();
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends as
    // an empty one.
    Json doc = Json::parse(text, nullptr, false);
    return doc.is_object() ? doc : Json::object();
}

void saveState(const std::string &name, const Json &doc)
{
    const std::string dir = stateDir();
    if (!dir.empty())
        writeFile(dir + "/" + name, doc.dump(2));
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool ieq(const std::string &a, const std::string &b)
{
    return lower(a) == lower(b);
}

std::string base64Encode(const std::string &bytes)
{
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte: 4 input bytes need 8
    // characters and a buffer of 9. The resize drops it again.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool base64Decode(const std::string &text, std::string *out)
{
    std::string clean;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            clean += c;
    if (clean.size() % 4 != 0)
        return false;
    std::string buf(clean.size() / 4 * 3 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(buf.data()),
                                  reinterpret_cast<const unsigned char *>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts padding as zero bytes, so each '=' takes one off: "TQ==" gives n = 3
    // but one real byte.
    size_t len = static_cast<size_t>(n);
    if (!clean.empty() && clean.back() == '=')
        --len;
    if (clean.size() > 1 && clean[clean.size() - 2] == '=')
        --len;
    buf.resize(len);
    *out = buf;
    return true;
}

} // namespace winstub

namespace winstub {

std::string utf16leToUtf8(const std::string &bytes)
{
    std::string out;
    auto put = [&out](uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    // An odd last byte is ignored.
    const size_t n = bytes.size() / 2;
    auto unit = [&bytes](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    };
    for (size_t i = 0; i < n; ++i) {
        const uint32_t u = unit(i);
        // A high and a low surrogate make one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200
        // = 0x1F600.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            put(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            // A surrogate without its partner has no valid UTF-8 form, so U+FFFD replaces it.
            put(0xFFFD);
        } else {
            put(u);
        }
    }
    return out;
}

} // namespace winstub
