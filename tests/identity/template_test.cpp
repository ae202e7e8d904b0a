/*
 * Checks how a fetched configuration template is judged: replace the stored one, go on with it, or
 * stop with a message. Each decision test fills a TemplateFetch with the state on disk, the node
 * asked for and either an answer or a failed request, then hands it to decideTemplate. The
 * returned TemplateDecision holds the kind and error and, when the answer is to be stored, the
 * node to record, the config text and the lines. The last test covers templatePath, which builds
 * the request path for a node.
 */
#include "core/account/configrev.h"
#include "support/fixtures.h"

using namespace kestro;

namespace {

// core_config is a string with JSON-like text inside. Its bare @OUTS@ makes the inner text invalid
// JSON, so it has to be handled as text, while the outer object still parses.
const char *kGood = R"({"ok":true,"core_config":"{\"outbounds\":@OUTS@}","lines":[{"id":"p1"}],"node":{"id":"jp1"}})";

TEST(TemplateDecisionTest, Table)
{
    using D = TemplateDecision;
    const QString unavailable = kTemplateUnavailable;
    const QString noSwitch = kTemplateNoSwitch;
    // Keep needs a template that is not stale and was stored for the node asked for. Under that
    // condition the refusal "忙" is ignored; with us1 stored and jp1 asked for, the same refusal
    // fails with its own text. Three refusals (too many nodes, disabled, not in account) fail even
    // when the stored template is current.
    struct Case {
        const char *what;
        bool stale;
        const char *stored, *node;
        bool failed;
        const char *answer;
        D::Kind kind;
        QString error;
    } cases[] = {
        {"offline, same node", false, "jp1", "jp1", true, nullptr, D::Keep, {}},
        {"offline, nothing recorded, no node", false, "", "", true, nullptr, D::Keep, {}},
        {"offline, other node", false, "us1", "jp1", true, nullptr, D::Fail, noSwitch},
        {"offline, node unknown", false, "", "jp1", true, nullptr, D::Fail, noSwitch},
        {"offline, stale", true, "jp1", "jp1", true, nullptr, D::Fail, unavailable},
        {"good answer", true, "us1", "jp1", false, kGood, D::Store, {}},
        {"ok without @OUTS@", false, "jp1", "jp1", false, R"({"ok":true,"core_config":"{}"})", D::Keep, {}},
        {"ok, config not text", false, "jp1", "jp1", false, R"({"ok":true,"core_config":{"a":"@OUTS@"}})", D::Keep, {}},
        {"ok true as text", false, "jp1", "jp1", false, R"({"ok":"true","core_config":"@OUTS@"})", D::Keep, {}},
        {"ok without config, stale", true, "jp1", "jp1", false, R"({"ok":true})", D::Fail, unavailable},
        {"too many nodes", false, "jp1", "jp1", false, R"({"ok":false,"error":"节点太多了"})", D::Fail, "节点太多了"},
        {"disabled", false, "jp1", "jp1", false, R"({"ok":false,"error":"账号已被停用"})", D::Fail, "账号已被停用"},
        {"not in account", false, "jp1", "jp1", false, R"({"ok":false,"error":"节点不在账号下"})", D::Fail,
         "节点不在账号下"},
        {"other refusal, current", false, "jp1", "jp1", false, R"({"ok":false,"error":"忙"})", D::Keep, {}},
        {"other refusal, stale", true, "jp1", "jp1", false, R"({"ok":false,"error":"忙"})", D::Fail, unavailable},
        {"other refusal, other node", false, "us1", "jp1", false, R"({"ok":false,"error":"忙"})", D::Fail, "忙"},
        {"silent refusal, other node", false, "us1", "jp1", false, R"({"ok":false})", D::Fail, unavailable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TemplateFetch f;
        f.stale = c.stale;
        f.storedNode = c.stored;
        f.node = c.node;
        f.requestFailed = c.failed;
        // Rows without an answer leave f.answer at its default, as a failed request does.
        if (c.answer)
            f.answer = Json::parse(c.answer);
        const D d = decideTemplate(f);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.error, c.error);
    }
}

TEST(TemplateDecisionTest, StoreRecordsTheNodeAskedForAndPassesLines)
{
    TemplateFetch f;
    f.node = "auto";
    f.answer = Json::parse(kGood);
    {
        const TemplateDecision d = decideTemplate(f);
        ASSERT_EQ(d.kind, TemplateDecision::Store);
        EXPECT_EQ(d.recordNode, "auto");
        EXPECT_EQ(d.coreConfig, "{\"outbounds\":@OUTS@}");
        EXPECT_EQ(d.lines, Json::parse(R"([{"id":"p1"}])"));
    }
    f.node.clear();
    EXPECT_EQ(decideTemplate(f).recordNode, "jp1") << "nothing asked: the answer's node";
}

TEST(TemplateDecisionTest, PathEncodesTheNodeAsQueryComponent)
{
    EXPECT_EQ(templatePath("jp 1"), "/api/v1/config?node=jp+1&smart=1&v=2&n=1&b=61&ch=direct");
    // The three UTF-8 bytes of 东 are escaped one by one, and ~._- stay as they are.
    EXPECT_EQ(templatePath("a&b=c/東~._-"),
              "/api/v1/config?node=a%26b%3Dc%2F%E6%9D%B1~._-&smart=1&v=2&n=1&b=61&ch=direct");
}

} // namespace
