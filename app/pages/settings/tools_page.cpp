/*
 * Offers a network report and a clearing of the local cache, and tells the outcome through the
 * model's message. A tap on the clearing row starts clearCache(), which waits for the confirm
 * card, deletes with clearCacheFiles(), turns the counts into a text with cacheMessage() and hands
 * that to the model. refresh() rebuilds the rows only when the message or its error flag differs
 * from the last build.
 */
#include "pages/settings/tools_page.h"

#include "core/platform/async.h"
#include "core/platform/paths.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/confirm_card.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/widgets.h"

#include <QFile>
#include <QPointer>
#include <filesystem>
#include <system_error>

namespace kestro {

// A file that cannot be deleted is counted and the loop goes on; trouble with the folder itself
// clears listed instead. Three matching files with one refused give removed 2 and failed 1. The
// error_code overloads report file system errors without throwing.
CacheClearResult clearCacheFiles(const QString &dir, const std::function<bool(const QString &)> &remove)
{
    namespace fs = std::filesystem;
    CacheClearResult result;
    const fs::path root(dir.toStdU16String());
    std::error_code ec;
    if (!fs::exists(root, ec)) {
        // A folder that was never made holds no cache; a failing look-up is a failure.
        result.listed = !ec;
        return result;
    }
    fs::directory_iterator it(root, ec);
    if (ec) {
        result.listed = false;
        return result;
    }
    // On an error increment(ec) jumps to the end iterator, which ends the loop; the counts reached
    // so far are kept.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        // An entry whose type cannot be read is skipped and counted neither way. Its error has its
        // own variable, so it is not taken for a listing that broke off.
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        // The ending must be the last part of the name: "app.log" matches, "app.log.1" does not.
        const QString name = QString::fromStdU16String(it->path().filename().u16string());
        if (!name.endsWith(QLatin1String(".log")) && !name.endsWith(QLatin1String(".tmp"))
            && !name.endsWith(QLatin1String(".cache")))
            continue;
        const QString path = QString::fromStdU16String(it->path().u16string());
        const bool gone = remove ? remove(path) : QFile::remove(path);
        if (gone)
            ++result.removed;
        else
            ++result.failed;
    }
    if (ec)
        result.listed = false; // the listing broke off part-way
    return result;
}

// A listing failure comes first and hides the counts. The number of removed files is not reported,
// so a folder with nothing to delete also reads as cleared.
QPair<QString, bool> cacheMessage(const CacheClearResult &result)
{
    // Fixed texts stay in their source form (the status line translates them); the count is filled
    // into the translated text.
    if (!result.listed)
        return {QStringLiteral("清除缓存失败，请稍后重试。"), true};
    if (result.failed > 0)
        return {L(QStringLiteral("有 %1 个缓存文件未能清除，请关闭占用它们的程序后重试。")).arg(result.failed), true};
    return {QStringLiteral("本地缓存已清除。"), false};
}

namespace {
QWidget *named(QWidget *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QWidget *cardValue(const QString &text)
{
    LabelOptions options;
    options.weight = 600;
    options.alignment = Qt::AlignRight | Qt::AlignVCenter;
    return new PlainLabel(text, QColor::fromRgba(kTextPrimary), 13.5, options);
}
} // namespace

ToolsPage::ToolsPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("tools-page"));
    resize(kPageW, kPageH);
    _frame = new PageFrame(L(QStringLiteral("工具")), [this] { _model.goTo(Screen::settings); }, this);
    refresh();
}

void ToolsPage::refresh()
{
    // Two fields leave a separator even when the message is empty, so the first call differs from
    // the empty _shown and builds.
    const QString now = QStringList{_model.message, _model.messageError ? "1" : "0"}.join(QChar(0x1F));
    if (now == _shown)
        return;
    _shown = now;
    rebuild();
}

void ToolsPage::rebuild()
{
    AppModel &model = _model;
    QList<QWidget *> rows;
    rows << named(new NavRow(QStringLiteral("网络检测"), {.onTap = [&model] {
                                                          model.goTo(Screen::report);
                                                          detach(model.runReport(), QStringLiteral("diagnosis"));
                                                      }}),
                  "row-network-check");
    rows << named(new NavRow(QStringLiteral("清除本地缓存"), {.onTap = [this] {
                                                              // The tap returns while the card is still open, so
                                                              // another one can arrive; it is dropped instead of
                                                              // opening a second card.
                                                              if (_asking)
                                                                  return;
                                                              detach(clearCache(QPointer<ToolsPage>(this), &_model), QStringLiteral("clear-cache"));
                                                          }}),
                  "row-clear-cache");
    QWidget *status = statusLine(L(model.message), model.messageError, {.padding = {22, 4, 22, 16}, .size = 12});
    _frame->setChildren({named(new Group(rows, 8), "group-tools"), status});
    _message.shown(_frame->scrollArea(), status, model.message);
}

// Static, with the page held by a QPointer, because the page can be destroyed while the card waits
// for its answer.
QCoro::Task<> ToolsPage::clearCache(QPointer<ToolsPage> page, AppModel *model)
{
    if (!page)
        co_return;
    page->_asking = true;
    ConfirmCardSpec spec;
    spec.title = L(QStringLiteral("清除本地缓存？"));
    // The second row rests on clearCacheFiles() choosing by name ending: lasting data must not lie
    // directly in dataDir() under one of the three endings.
    spec.rows = {ConfirmRow{L(QStringLiteral("清理范围")), {cardValue(L(QStringLiteral("本地日志与临时缓存")))}},
                 ConfirmRow{L(QStringLiteral("保留内容")), {cardValue(L(QStringLiteral("登录状态、账号与分流规则")))}}};
    spec.confirmText = L(QStringLiteral("确认清除"));
    spec.icon = icons::CleaningServices;
    spec.accent = QColor::fromRgba(kAccent);
    spec.noteBackground = QColor(0xFFE6F0FF);
    spec.noteColour = QColor::fromRgba(kAccent);
    QWidget *host = page.data();
    auto asked = showConfirmCard(host, std::move(spec));
    const bool confirmed = co_await asked;
    // If the page is gone by the time of the answer, nothing is deleted, even after a yes.
    if (!page)
        co_return;
    // Reset before the answer is looked at, or a declined card would leave the row blocked.
    page->_asking = false;
    if (!confirmed)
        co_return;
    const CacheClearResult result = clearCacheFiles(dataDir());
    const auto [text, error] = cacheMessage(result);
    model->setMessage(text, error);
}

} // namespace kestro
