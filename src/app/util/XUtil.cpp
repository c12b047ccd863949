/*
 * Small helpers for the window's width and for writing doubles as text.
 */
#include "util/XUtil.h"

#include <QWidget>

#include <charconv>
#include <string_view>

double XUtil::getScreenWidget(const QWidget* context) {
    // window() is the top-level ancestor, or the widget itself if it has none; context must not be
    // null.
    return static_cast<double>(context->window()->width());
}

QString XUtil::doubleText(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
    QString result = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    // 1280 comes out as "1280" and gains ".0"; "1e+30" is caught by its e, "inf" and "nan" by
    // their n.
    if (text.find_first_of(".eEna") == std::string_view::npos) {
        result += QStringLiteral(".0");  // "inf"/"nan" and exponents stay as they are
    }
    return result;
}
