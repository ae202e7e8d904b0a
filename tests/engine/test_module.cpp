// A small application module for the engine's tests. Besides the entry it exports a few functions
// the tests use to look inside it and to make it send calls to the host.
#include "channel_codec.h"
#include "kestro_module.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <string>

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const KsModuleHost *g_host = nullptr;
int g_entryCalls = 0;
std::string g_args;
std::string g_assets;
std::string g_lastReply;
int g_replies = 0;
QWidget *g_root = nullptr;

// Answers every call on "test/echo" with "echo:" and the message.
void echoHandler(const uint8_t *message, size_t size, KsModuleReply *reply, void *)
{
    std::string answer = "echo:" + std::string(reinterpret_cast<const char *>(message), size);
    g_host->reply(reply, reinterpret_cast<const uint8_t *>(answer.data()), answer.size());
}

void replyReceived(const uint8_t *reply, size_t size, void *)
{
    g_lastReply = reply ? std::string(reinterpret_cast<const char *>(reply), size) : std::string();
    ++g_replies;
}

} // namespace

#ifndef TEST_MODULE_NO_ENTRY
TEST_EXPORT void *kestro_module_entry(const KsModuleHost *host, int argc, const char *const *argv)
{
    ++g_entryCalls;
    g_host = host;
    g_assets = host->assets_path ? host->assets_path : "";
    g_args.clear();
    for (int i = 0; i < argc; ++i)
        g_args += std::string(i ? "|" : "") + argv[i];
    if (qEnvironmentVariableIsSet("KS_TEST_MODULE_FAIL"))
        return nullptr;
    host->set_handler("test/echo", echoHandler, nullptr);
    if (qEnvironmentVariableIsSet("KS_TEST_MODULE_CLOSE")) {
        // Asks the host to close its window, as the title strip's close dot does.
        const auto call = kestro::channel::encodeCall("windowClose");
        host->send("kestro/native", call.data(), call.size(), nullptr, nullptr);
    }
    g_root = new QWidget;
    g_root->setObjectName("test-root");
    auto *layout = new QVBoxLayout(g_root);
    auto *label = new QLabel("test module", g_root);
    label->setObjectName("test-label");
    layout->addWidget(label);
    return g_root;
}
#endif

TEST_EXPORT int test_module_entry_calls() { return g_entryCalls; }
TEST_EXPORT const char *test_module_args() { return g_args.c_str(); }
TEST_EXPORT const char *test_module_assets() { return g_assets.c_str(); }
TEST_EXPORT int test_module_replies() { return g_replies; }
TEST_EXPORT const char *test_module_last_reply() { return g_lastReply.c_str(); }
TEST_EXPORT void test_module_send(const char *channel, const char *message)
{
    g_host->send(channel, reinterpret_cast<const uint8_t *>(message), std::char_traits<char>::length(message),
                 replyReceived, nullptr);
}
TEST_EXPORT void test_module_remove_echo() { g_host->set_handler("test/echo", nullptr, nullptr); }
TEST_EXPORT void *test_module_root() { return g_root; }
