/*
 * Supplies the wording of the order, invitation and ticket pages and decides what an order shows.
 * Texts are keyed by their Chinese source: serviceText picks the language, and the label, pill and
 * detail functions pass their fixed texts through it. Payment provider names may be overridden by
 * the remote configuration. The order functions take the current time as an argument, so a pill
 * and a detail line computed with the same now agree with each other.
 */
#include "pages/service_text.h"

#include "core/service/remote.h"
#include "i18n/format.h"
#include "i18n/i18n.h"

#include <QHash>

namespace kestro {

namespace {

constexpr QRgb kPillGrey = 0xFF94A3B8;
constexpr QRgb kPillGreen = 0xFF30A46C;
constexpr QRgb kPillOrange = 0xFFF76B15;

const QHash<QString, QString> &englishTable()
{
    // Built on the first call and kept for the life of the program. The keys must match the
    // callers' Chinese texts character for character, since a text changed in one place only
    // misses its row and falls through to L.
    static const QHash<QString, QString> table{
        {QStringLiteral("已失效"), QStringLiteral("Expired")},
        {QStringLiteral("创建时间"), QStringLiteral("Created")},
        {QStringLiteral("付款时间"), QStringLiteral("Paid")},
        {QStringLiteral("付款截止"), QStringLiteral("Pay by")},
        {QStringLiteral("失效时间"), QStringLiteral("Expired")},
        {QStringLiteral("尚未选择付款方式"), QStringLiteral("No payment method chosen yet")},
        {QStringLiteral("继续付款"), QStringLiteral("Continue to pay")},
        {QStringLiteral("正在打开订单…"), QStringLiteral("Opening the order…")},
        {QStringLiteral("订单记录"), QStringLiteral("Orders")},
        {QStringLiteral("咨询客服"), QStringLiteral("Support")},
        {QStringLiteral("新建咨询"), QStringLiteral("New inquiry")},
        {QStringLiteral("标题"), QStringLiteral("Subject")},
        {QStringLiteral("内容"), QStringLiteral("Message")},
        {QStringLiteral("内容（感谢您的咨询，客服将于 24 小时内回复）"),
         QStringLiteral("Message (Thank you for reaching out. Support will reply within 24 hours)")},
        {QStringLiteral("提交"), QStringLiteral("Submit")},
        {QStringLiteral("发送"), QStringLiteral("Send")},
        {QStringLiteral("暂无订单。"), QStringLiteral("No orders yet.")},
        {QStringLiteral("最近 24 小时内暂无咨询。"), QStringLiteral("No inquiries in the last 24 hours.")},
        {QStringLiteral("待付款"), QStringLiteral("Pending")},
        {QStringLiteral("已付款"), QStringLiteral("Paid")},
        {QStringLiteral("已退款"), QStringLiteral("Refunded")},
        {QStringLiteral("已取消"), QStringLiteral("Cancelled")},
        {QStringLiteral("处理中"), QStringLiteral("Open")},
        {QStringLiteral("等待回复"), QStringLiteral("Waiting")},
        {QStringLiteral("已解决"), QStringLiteral("Resolved")},
        {QStringLiteral("我"), QStringLiteral("Me")},
        {QStringLiteral("客服"), QStringLiteral("Support team")},
        {QStringLiteral("回复"), QStringLiteral("Reply")},
        {QStringLiteral("咨询"), QStringLiteral("Inquiry")},
        {QStringLiteral("写下你的回复…"), QStringLiteral("Write your reply…")},
        {QStringLiteral("使用 USDC 支付，享受 9.5 折优惠"), QStringLiteral("Pay with USDC and get 5% off")},
        {QStringLiteral("已打开付款页面。选择 USDT 或 USDC 付款，到账后会自动开通，回到这里点“刷新”即可。"),
         QStringLiteral("Payment page opened. Pay with USDT or USDC; your plan starts automatically once the transfer "
                        "arrives. Come back and tap Refresh.")},
        {QStringLiteral("线下收款"), QStringLiteral("Offline")},
        {QStringLiteral("加密货币"), QStringLiteral("Crypto")},
        {QStringLiteral("微信支付"), QStringLiteral("WeChat Pay")},
        {QStringLiteral("支付宝"), QStringLiteral("Alipay")},
        {QStringLiteral("支付宝转账"), QStringLiteral("Alipay transfer")},
        {QStringLiteral("银行卡转账"), QStringLiteral("Bank transfer")},
        {QStringLiteral("人"), QStringLiteral("friends")},
        {QStringLiteral("天"), QStringLiteral("days")},
        {QStringLiteral("注册"), QStringLiteral("Signed up")},
    };
    return table;
}

const QHash<QString, QString> &builtInProviders()
{
    // The values are source texts, not final labels: providerLabel still sends them through
    // serviceText, so "cn_bank" reaches an English user as "Bank transfer" by way of the row in
    // englishTable.
    static const QHash<QString, QString> table{
        {QStringLiteral("crypto"), QStringLiteral("加密货币")},
        {QStringLiteral("usdt_tron"), QStringLiteral("USDT · TRON")},
        {QStringLiteral("usdt_bsc"), QStringLiteral("USDT · BEP20")},
        {QStringLiteral("usdc_arbitrum"), QStringLiteral("USDC · Arbitrum")},
        {QStringLiteral("usdc_base"), QStringLiteral("USDC · Base")},
        {QStringLiteral("manual"), QStringLiteral("线下收款")},
        {QStringLiteral("cn_wechat"), QStringLiteral("微信支付")},
        {QStringLiteral("cn_alipay"), QStringLiteral("支付宝")},
        {QStringLiteral("cn_alipay_transfer"), QStringLiteral("支付宝转账")},
        {QStringLiteral("cn_bank"), QStringLiteral("银行卡转账")},
    };
    return table;
}

QString remoteProviderLabel(const QString &provider)
{
    // Each level is checked for presence and type before the next is searched, as the
    // configuration may lack any of them. Whatever is missing or mistyped gives an empty string,
    // which providerLabel reads as having no remote label.
    const Json &config = Remote::load();
    if (!config.is_object())
        return {};
    const auto labels = config.find("labels");
    if (labels == config.end() || !labels->is_object())
        return {};
    const auto providers = labels->find("providers");
    if (providers == labels->end() || !providers->is_object())
        return {};
    const auto label = providers->find(provider.toStdString());
    if (label == providers->end() || !label->is_string())
        return {};
    return QString::fromStdString(label->get<std::string>());
}

} // namespace

QString serviceText(const QString &source)
{
    if (isEnglish()) {
        // A miss is normal: the "状态" label used by orderTimeLine has no row in the table and is
        // left to L.
        const auto it = englishTable().constFind(source);
        return it != englishTable().constEnd() ? *it : L(source);
    }
    if (isTraditional())
        return toTraditional(source);
    return source;
}

QString providerLabel(const QString &provider)
{
    // A remote label is shown exactly as configured, without translation, in whatever language the
    // interface uses.
    const QString remote = remoteProviderLabel(provider);
    if (!remote.isEmpty())
        return remote;
    const auto it = builtInProviders().constFind(provider);
    if (it != builtInProviders().constEnd())
        return serviceText(*it);
    return provider;
}

OrderPill orderPill(const Order &order, const QDateTime &now)
{
    // The lapse test comes before the status tests, so a lapsed order gets the grey pill whatever
    // its status string says.
    if (order.isLapsed(now))
        return {serviceText(QStringLiteral("已失效")), QColor::fromRgba(kPillGrey)};
    if (order.status == QLatin1String("paid"))
        return {serviceText(QStringLiteral("已付款")), QColor::fromRgba(kPillGreen)};
    if (order.status == QLatin1String("cancelled"))
        return {serviceText(QStringLiteral("已取消")), QColor::fromRgba(kPillGrey)};
    // Any status not handled above ends here, including an unknown one.
    return {serviceText(QStringLiteral("待付款")), QColor::fromRgba(kPillOrange)};
}

std::optional<DetailLine> orderTimeLine(const Order &order, const QDateTime &now)
{
    // A paid order without a payment time does not stop here; it goes on through the tests below
    // and may end with no line at all.
    if (order.status == QLatin1String("paid") && order.paidAt)
        return DetailLine{QStringLiteral("order-paid-at"), serviceText(QStringLiteral("付款时间")), secondText(*order.paidAt)};
    // One answer serves both branches below: a resumable order with a payment deadline shows it
    // with the time left, and one without a deadline is told that no method was chosen. Testing
    // for the deadline first is what keeps the second text off orders that already have one.
    const bool resumable = order.canResume(now);
    // Milliseconds are cut to whole seconds, so 185900 ms left becomes 185 and reads as 3 minutes
    // 5 seconds.
    if (resumable && order.payExpiresAt)
        return DetailLine{QStringLiteral("order-pay-by"), serviceText(QStringLiteral("付款截止")),
                          secondText(*order.payExpiresAt) + QStringLiteral(" · ")
                              + leftText(now.msecsTo(*order.payExpiresAt) / 1000)};
    if (resumable)
        return DetailLine{QStringLiteral("order-no-method"), serviceText(QStringLiteral("状态")),
                          serviceText(QStringLiteral("尚未选择付款方式"))};
    // The deadline is optional, so a lapsed order that has none shows no lapse time.
    const std::optional<QDateTime> deadline = order.deadline();
    if (order.isLapsed(now) && deadline)
        return DetailLine{QStringLiteral("order-lapsed-at"), serviceText(QStringLiteral("失效时间")), secondText(*deadline)};
    return std::nullopt;
}

QString leftText(qint64 seconds)
{
    // A passed deadline counts as 0 instead of giving negative parts. Minutes are not folded into
    // hours: 7200 seconds gives 120 minutes and 0 seconds.
    const qint64 s = std::max<qint64>(0, seconds);
    const QString m = QString::number(s / 60);
    const QString r = QString::number(s % 60);
    if (isEnglish())
        return m + QStringLiteral("m ") + r + QStringLiteral("s left");
    // The assembled text contains numbers and could never match a table key. That is harmless
    // because English has already returned above, so serviceText only converts to Traditional or
    // returns the text unchanged.
    return serviceText(QStringLiteral("剩余 ") + m + QStringLiteral(" 分 ") + r + QStringLiteral(" 秒"));
}

} // namespace kestro
