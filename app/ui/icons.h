// The icon font shipped with the client (Material Icons, Apache-2.0) and the glyphs the controls use.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace kestro::icons {

// Code points of the icon font.
enum Glyph : char16_t {
    ChatBubbleOutline = 0xE0CB,
    PlayCircleOutline = 0xE039,
    MusicNote = 0xE405,
    SportsEsports = 0xEA28,
    ShoppingBag = 0xF1CC,
    Article = 0xEF42,
    Groups = 0xF233,
    WorkOutline = 0xE943,
    CloudQueue = 0xE2C2,
    Public = 0xE80B,
    MenuBook = 0xEA19,
    Bolt = 0xEA0B,
    ChevronLeft = 0xE5CB,
    ChevronRight = 0xE5CC,
    ArrowBackIos = 0xE5E0,
    Visibility = 0xE8F4,
    VisibilityOff = 0xE8F5,
    InfoOutline = 0xE88F,
    CheckCircle = 0xE86C,
    Devices = 0xE1B1,
    DeleteOutline = 0xE92E,
    Menu = 0xE5D2,
    NotificationsNone = 0xE7F5,
    ShoppingCart = 0xE8CC,
    Shield = 0xE9E0,
    LocationOn = 0xE0C8,
    ArrowDownward = 0xE5DB,
    ArrowUpward = 0xE5D8,
    GppGood = 0xF013,
    CheckCircleOutline = 0xE92D,
    ContentCopy = 0xE14D,
    ReceiptLong = 0xEF6E,
    CardGiftcard = 0xE8F6,
    SupportAgent = 0xF0E2,
    WarningAmber = 0xF083,
    LockOutline = 0xE899,
    MailOutline = 0xE0E1,
    QrCode2 = 0xE00A,
    CleaningServices = 0xF0FF,
    NetworkCheck = 0xE640,
    Check = 0xE5CA,
    Close = 0xE5CD,
    Add = 0xE145,
    Search = 0xE8B6,
    Settings = 0xE8B8,
    Logout = 0xE9BA,
    PersonOutline = 0xE7FF,
    HelpOutline = 0xE8FD,
    Campaign = 0xEF49,
    Computer = 0xE30A,
    PhoneIphone = 0xE325,
    Laptop = 0xE31E,
    RadioButtonUnchecked = 0xE836,
    ErrorOutline = 0xE001,
    Schedule = 0xE8B5,
    Link = 0xE157,
    History = 0xE889,
    Language = 0xE894,
    OpenInNew = 0xE89E,
    DesktopWindows = 0xE30C,
    AppsGlyph = 0xE5C3,
    Refresh = 0xE5D5,
};

inline constexpr const char *kFamily = "Material Icons";

// Registers "<assetsDir>/icons/MaterialIcons-Regular.ttf"; true when the family is available.
bool load(const QString &assetsDir);
bool loaded();

// The icon font at a pixel size.
QFont font(double size);
// Draws a glyph centred in rect.
void paint(QPainter &painter, const QRectF &rect, char16_t glyph, double size, const QColor &color);

// The glyph of a tag's icon name ("chat", "video", ...); 0 for an unknown name.
char16_t tagGlyph(const QString &name);

} // namespace kestro::icons
