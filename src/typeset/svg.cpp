#include "typeset/svg.h"

#include <charconv>
#include <string_view>

namespace sonvaro::typeset {

namespace {

constexpr std::string_view kInk = "#212121";
constexpr std::string_view kLight = "#9e9e9e";
constexpr std::string_view kError = "#d32f2f";

// Two decimals at most, no trailing zeros, no locale: the same bytes on every machine.
void number(std::string& out, float value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                   std::chars_format::fixed, 2);
    if (ec != std::errc()) {
        out += '0';
        return;
    }
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    while (text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
    if (text == "-0") text = "0";
    out += text;
}

void attribute(std::string& out, std::string_view name, float value) {
    out += ' ';
    out += name;
    out += "=\"";
    number(out, value);
    out += '"';
}

void escaped(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // U+FFFE and U+FFFF are not allowed in XML either.
        if (c == '\xEF' && text.substr(i, 2) == "\xEF\xBF" && i + 2 < text.size() &&
            (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            out += "\xEF\xBF\xBD";
            i += 2;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters are not allowed in XML 1.0 text.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
                out += ' ';
            } else {
                out += c;
            }
        }
    }
}

std::string_view roleName(Mark::Role role) {
    switch (role) {
    case Mark::Role::Header: return "header";
    case Mark::Role::Digit: return "digit";
    case Mark::Role::Sharp: return "sharp";
    case Mark::Role::OctaveDot: return "octave";
    case Mark::Role::Underline: return "underline";
    case Mark::Role::Dash: return "dash";
    case Mark::Role::AugmentationDot: return "dot";
    case Mark::Role::Tie: return "tie";
    case Mark::Role::BarLine: return "bar";
    case Mark::Role::Label: return "instrument";
    case Mark::Role::Repeat: return "repeat";
    case Mark::Role::Error: return "error";
    case Mark::Role::ErrorText: return "error-text";
    case Mark::Role::Inexact: return "inexact";
    }
    return "mark";
}

std::string_view colour(const Mark& mark) {
    if (mark.role == Mark::Role::Error || mark.role == Mark::Role::ErrorText) return kError;
    return mark.light ? kLight : kInk;
}

}  // namespace

std::string toSvg(const ScoreLayout& layout) {
    std::string out;
    out.reserve(256 + layout.marks.size() * 110);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"";
    attribute(out, "width", layout.width);
    attribute(out, "height", layout.height);
    out += " viewBox=\"0 0 ";
    number(out, layout.width);
    out += ' ';
    number(out, layout.height);
    out += "\" font-family=\"sans-serif\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    for (const Mark& mark : layout.marks) {
        const std::string_view ink = colour(mark);
        switch (mark.kind) {
        case Mark::Kind::Text:
            out += "<text";
            if (mark.x2 > mark.x) {
                attribute(out, "x", (mark.x + mark.x2) / 2);
                out += " text-anchor=\"middle\"";
            } else {
                attribute(out, "x", mark.x);
            }
            attribute(out, "y", mark.y);
            attribute(out, "font-size", mark.size);
            out += " fill=\"";
            out += ink;
            out += '"';
            break;
        case Mark::Kind::Dot:
            out += "<circle";
            attribute(out, "cx", mark.x);
            attribute(out, "cy", mark.y);
            attribute(out, "r", mark.size);
            out += " fill=\"";
            out += ink;
            out += '"';
            break;
        case Mark::Kind::Line:
            out += "<line";
            attribute(out, "x1", mark.x);
            attribute(out, "y1", mark.y);
            attribute(out, "x2", mark.x2);
            attribute(out, "y2", mark.y2);
            attribute(out, "stroke-width", mark.size);
            out += " stroke=\"";
            out += ink;
            out += '"';
            break;
        case Mark::Kind::Arc:
            out += "<path d=\"M";
            number(out, mark.x);
            out += ' ';
            number(out, mark.y);
            out += " Q";
            number(out, (mark.x + mark.x2) / 2);
            out += ' ';
            number(out, mark.y - 2 * mark.size);
            out += ' ';
            number(out, mark.x2);
            out += ' ';
            number(out, mark.y);
            out += "\" fill=\"none\" stroke-width=\"1\" stroke=\"";
            out += ink;
            out += '"';
            break;
        case Mark::Kind::Box:
            out += "<rect";
            attribute(out, "x", mark.x);
            attribute(out, "y", mark.y);
            attribute(out, "width", mark.x2 - mark.x);
            attribute(out, "height", mark.y2 - mark.y);
            attribute(out, "stroke-width", mark.size);
            out += " fill=\"none\" stroke=\"";
            out += ink;
            out += '"';
            break;
        }
        out += " class=\"";
        out += roleName(mark.role);
        out += '"';
        if (mark.charIndex >= 0) {
            out += " data-char=\"" + std::to_string(mark.charIndex) + "\" data-end=\"" +
                   std::to_string(mark.charEnd) + '"';
        }
        if (mark.kind == Mark::Kind::Text) {
            out += '>';
            escaped(out, layout.textOf(mark));
            out += "</text>\n";
        } else {
            out += "/>\n";
        }
    }
    out += "</svg>\n";
    return out;
}

}  // namespace sonvaro::typeset
