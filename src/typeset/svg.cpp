#include "typeset/svg.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "typeset/draw.h"
#include "typeset/layout_context.h"
#include "typeset/systems.h"
#include "tool/output_limit.h"
#include "tool/xml_text.h"

namespace sonvaro::typeset {

namespace {

constexpr std::string_view kInk = "#212121";
constexpr std::string_view kError = "#d32f2f";
constexpr std::size_t kChunk = 1 << 20;

// Coordinates are written in hundredths of a point, rounded once from the layout's exact
// values: relative steps in a path are differences of rounded positions, so they add up to the
// same hundredths at any length.
std::int64_t hundredths(double value) {
    return static_cast<std::int64_t>(value * 100 + (value < 0 ? -0.5 : 0.5));
}

// Two decimals at most, no trailing zeros, no locale: the same bytes on every machine. Written
// backwards from `end`; returns where the number starts.
char* format(std::int64_t c, char* end) {
    char* p = end;
    const bool negative = c < 0;
    auto u = static_cast<std::uint64_t>(negative ? -c : c);
    const auto fraction = static_cast<unsigned>(u % 100);
    u /= 100;
    if (fraction != 0) {
        if (fraction % 10 != 0) *--p = static_cast<char>('0' + fraction % 10);
        *--p = static_cast<char>('0' + fraction / 10);
        *--p = '.';
    }
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (negative) *--p = '-';
    return p;
}

void number(std::string& out, std::int64_t c) {
    char buffer[32];
    char* const end = buffer + sizeof buffer;
    out.append(format(c, end), end);
}

void number(std::string& out, double value) { number(out, hundredths(value)); }

void attribute(std::string& out, std::string_view name, double value) {
    out += ' ';
    out += name;
    out += "=\"";
    number(out, value);
    out += '"';
}

void integerAttribute(std::string& out, std::string_view name, std::int64_t value) {
    char buffer[24];
    out += ' ';
    out += name;
    out += "=\"";
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    out += '"';
}

// One path of a row: every line (or dot) of one kind, each starting with a step relative to the
// end of the one before.
class PathData {
public:
    PathData(Mark::Role role, float width, bool dots) : role(role), width(width), dots(dots) {}

    void line(std::int64_t x, std::int64_t y, std::int64_t x2, std::int64_t y2) {
        moveTo(x, y);
        if (y2 == y) {
            d += 'h';
            number(d, x2 - x);
        } else if (x2 == x) {
            d += 'v';
            number(d, y2 - y);
        } else {
            d += 'l';
            number(d, x2 - x);
            d += ' ';
            number(d, y2 - y);
        }
        x_ = x2;
        y_ = y2;
    }

    // A dot is a line of no length with round ends, as wide as the dot.
    void dot(std::int64_t x, std::int64_t y) {
        moveTo(x, y);
        d += "h0";
    }

    // A tie from (x, y) to (x2, y), rising `rise` at its middle.
    void tie(std::int64_t x, std::int64_t y, std::int64_t x2, std::int64_t rise) {
        moveTo(x, y);
        const std::int64_t half = (x2 - x) / 2;
        d += 'q';
        number(d, half);
        d += ' ';
        number(d, -2 * rise);
        d += ' ';
        number(d, x2 - x);
        d += " 0";
        x_ = x2;
    }

    void clear() {
        d.clear();
        started_ = false;
    }

    const Mark::Role role;
    const float width;
    const bool dots;
    std::string d;

private:
    void moveTo(std::int64_t x, std::int64_t y) {
        if (!started_) {
            d += 'M';
            number(d, x);
            d += ' ';
            number(d, y);
            started_ = true;
        } else {
            d += 'm';
            number(d, x - x_);
            d += ' ';
            number(d, y - y_);
        }
        x_ = x;
        y_ = y;
    }

    bool started_ = false;
    std::int64_t x_ = 0, y_ = 0;
};

// The glyphs of one size in a row, on a shared baseline: the group moves to it, so a glyph on
// it needs only its x.
class GlyphGroup {
public:
    GlyphGroup(std::string_view attributes, bool centred) : attributes_(attributes), centred_(centred) {}

    void add(const Mark& m, std::int64_t y, const TextTable& texts) {
        if (body_.empty()) baseline_ = y;
        const std::string_view glyph = texts.at(m.text);
        if (y == baseline_ && glyph.size() == 1 && glyph[0] >= '0' && glyph[0] <= '9') {
            // The common case, a digit on the baseline, in one piece: <text x="X">D</text>
            char buffer[64];
            char* const end = buffer + sizeof buffer;
            char* p = end;
            const char tail[] = "</text>\n";
            p -= sizeof tail - 1;
            std::copy(tail, tail + sizeof tail - 1, p);
            *--p = glyph[0];
            *--p = '>';
            *--p = '"';
            p = format(hundredths(centred_ && m.x2 > m.x ? (m.x + m.x2) / 2 : m.x), p);
            const char head[] = "<text x=\"";
            p -= sizeof head - 1;
            std::copy(head, head + sizeof head - 1, p);
            body_.append(p, end);
            return;
        }
        body_ += "<text";
        attribute(body_, "x", centred_ && m.x2 > m.x ? (m.x + m.x2) / 2 : m.x);
        if (y != baseline_) {
            body_ += " y=\"";
            number(body_, y - baseline_);
            body_ += '"';
        }
        body_ += '>';
        appendXmlText(body_, glyph);
        body_ += "</text>\n";
    }

    void writeTo(std::string& out) {
        if (body_.empty()) return;
        out += "<g";
        out += attributes_;
        out += " transform=\"translate(0 ";
        number(out, baseline_);
        out += ")\">\n";
        out += body_;
        out += "</g>\n";
        body_.clear();
    }

private:
    std::string_view attributes_;
    bool centred_;
    std::string body_;
    std::int64_t baseline_ = 0;
};

// Writes the document in chunks: the header, then one group per row.
class SvgWriter {
public:
    explicit SvgWriter(const std::function<void(std::string_view)>& sink) : sink_(sink) {
        out_.reserve(kChunk + 4096);
    }

    void begin(double width, double height) {
        out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"";
        attribute(out_, "width", width);
        attribute(out_, "height", height);
        out_ += " viewBox=\"0 0 ";
        number(out_, width);
        out_ += ' ';
        number(out_, height);
        out_ += "\" font-family=\"sans-serif\" fill=\"";
        out_ += kInk;
        out_ += "\">\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    }

    void header(const Mark* marks, std::size_t count, const TextTable& texts) {
        for (std::size_t i = 0; i < count; ++i) {
            if (marks[i].kind == Mark::Kind::Text) text(out_, marks[i], hundredths(marks[i].y), texts);
        }
    }

    // A row: its glyphs grouped by size, its lines joined into one path per kind, y counted from
    // its top. Its marks may come in any number of calls; the groups are written every few
    // thousand marks, so a row of any length is never held whole, and the bytes do not depend on
    // how the marks were split. The group names the characters its notes were made from.
    void beginRow(const Row& row) {
        top_ = hundredths(row.top);
        out_ += "<g class=\"row\" transform=\"translate(0 ";
        number(out_, top_);
        out_ += ")\"";
        if (row.charIndex >= 0) {
            integerAttribute(out_, "data-char", row.charIndex);
            integerAttribute(out_, "data-end", row.charEnd);
        }
        out_ += ">\n";
    }

    void marks(const Mark* marks, std::size_t count, const TextTable& texts) {
        for (std::size_t i = 0; i < count; ++i) {
            mark(marks[i], texts);
            if (++buffered_ >= kMarksPerGroup) writeGroups();
        }
    }

    void endRow() {
        writeGroups();
        out_ += "</g>\n";
        if (out_.size() >= kChunk) flush();
    }

    void end() {
        out_ += "</svg>\n";
        flush();
    }

private:
    static constexpr std::size_t kMarksPerGroup = 4096;

    std::int64_t y(double value) const { return hundredths(value) - top_; }

    void mark(const Mark& m, const TextTable& texts) {
        switch (m.kind) {
        case Mark::Kind::Text:
            switch (m.role) {
            case Mark::Role::Digit: digits_.add(m, y(m.y), texts); break;
            case Mark::Role::GraceDigit: graces_.add(m, y(m.y), texts); break;
            case Mark::Role::Sharp:
            case Mark::Role::Flat:
            case Mark::Role::Natural: signs_.add(m, y(m.y), texts); break;
            default: text(others_, m, y(m.y), texts); break;
            }
            break;
        case Mark::Kind::Dot: path(m, true).dot(hundredths(m.x), y(m.y)); break;
        case Mark::Kind::Line: path(m, false).line(hundredths(m.x), y(m.y), hundredths(m.x2), y(m.y2)); break;
        case Mark::Kind::Arc:
            path(m, false).tie(hundredths(m.x), y(m.y), hundredths(m.x2), hundredths(m.size));
            break;
        case Mark::Kind::Box:
            others_ += "<rect";
            attribute(others_, "x", m.x);
            others_ += " y=\"";
            number(others_, y(m.y));
            others_ += '"';
            attribute(others_, "width", m.x2 - m.x);
            attribute(others_, "height", m.y2 - m.y);
            attribute(others_, "stroke-width", m.size);
            others_ += " fill=\"none\" stroke=\"";
            others_ += kError;
            others_ += "\"/>\n";
            break;
        }
    }

    PathData& path(const Mark& m, bool dots) {
        // A dot's size is its radius; a line's, its stroke.
        const float width = dots ? 2 * m.size : (m.kind == Mark::Kind::Arc ? 1.0f : m.size);
        for (PathData& p : paths_) {
            if (p.role == m.role && p.width == width) return p;
        }
        return paths_.emplace_back(m.role, width, dots);
    }

    void writeGroups() {
        digits_.writeTo(out_);
        graces_.writeTo(out_);
        signs_.writeTo(out_);
        for (PathData& p : paths_) {
            if (p.d.empty()) continue;
            out_ += "<path d=\"";
            out_ += p.d;
            out_ += "\" fill=\"none\" stroke=\"";
            out_ += kInk;
            out_ += '"';
            attribute(out_, "stroke-width", p.width);
            if (p.dots) out_ += " stroke-linecap=\"round\"";
            out_ += "/>\n";
            p.clear();
        }
        out_ += others_;
        others_.clear();
        buffered_ = 0;
        if (out_.size() >= kChunk) flush();
    }

    void flush() {
        if (!out_.empty()) sink_(out_);
        out_.clear();
    }

    // The song's texts say what they are, so that a reader can tell the words from the title.
    static std::string_view classOf(Mark::Role role) {
        switch (role) {
        case Mark::Role::Title: return "title";
        case Mark::Role::Subtitle: return "subtitle";
        case Mark::Role::Credit: return "credit";
        case Mark::Role::Lyric: return "lyric";
        case Mark::Role::LyricWarning: return "lyric-warning";
        case Mark::Role::LyricHyphen: return "lyric-hyphen";
        case Mark::Role::VerseNumber: return "verse-number";
        default: return {};
        }
    }

    static void text(std::string& out, const Mark& m, std::int64_t y, const TextTable& texts) {
        out += "<text";
        if (const std::string_view name = classOf(m.role); !name.empty()) {
            out += " class=\"";
            out += name;
            out += '"';
        }
        if (m.x2 > m.x) {
            attribute(out, "x", (m.x + m.x2) / 2);
            out += " text-anchor=\"middle\"";
        } else if (m.alignEnd) {
            attribute(out, "x", m.x);
            out += " text-anchor=\"end\"";
        } else {
            attribute(out, "x", m.x);
        }
        out += " y=\"";
        number(out, y);
        out += '"';
        attribute(out, "font-size", m.size);
        if (m.bold) out += " font-weight=\"bold\"";
        if (m.role == Mark::Role::ErrorText || m.role == Mark::Role::LyricWarning) {
            out += " fill=\"";
            out += kError;
            out += '"';
        }
        out += '>';
        appendXmlText(out, texts.at(m.text));
        out += "</text>\n";
    }

    const std::function<void(std::string_view)>& sink_;
    std::string out_;
    GlyphGroup digits_{" font-size=\"18\" text-anchor=\"middle\"", true};
    GlyphGroup graces_{" font-size=\"11\" text-anchor=\"middle\"", true};
    GlyphGroup signs_{" font-size=\"13\"", false};
    std::string others_;
    std::vector<PathData> paths_;
    std::size_t buffered_ = 0;
    std::int64_t top_ = 0;
};

// The second pass of a streamed document: each row drawn as its items come, at the place the
// first pass gave it.
class StreamSink final : public RowBuilder::Sink {
public:
    StreamSink(const LayoutContext& context, const std::vector<Row>& rows, SvgWriter& writer)
        : rows_(rows), writer_(writer), painter_(context, marks_, texts_) {}

    void placed(std::int32_t row, const Item* items, std::size_t count) override {
        if (row != open_) {
            open_ = row;
            const Row& placed = rows_[static_cast<std::size_t>(row)];
            writer_.beginRow(placed);
            painter_.begin(placed);
        }
        painter_.add(items, count);
        drain();
    }

    void finished(const Row&) override {
        painter_.end();
        drain();
        writer_.endRow();
    }

private:
    void drain() {
        writer_.marks(marks_.data(), marks_.size(), texts_);
        marks_.clear();
        texts_.clearMade();
    }

    const std::vector<Row>& rows_;
    SvgWriter& writer_;
    std::vector<Mark> marks_;
    TextTable texts_;
    RowPainter painter_;
    std::int32_t open_ = -1;
};

// The first pass: where each row goes, and so the page's size; and whether the page stays
// within what the score may make (tool/output_limit.h), before anything is written.
class MeasureSink final : public RowBuilder::Sink {
public:
    explicit MeasureSink(std::u16string_view score) : score_(score), limit_(outputItemLimit(score.size())) {}

    void placed(std::int32_t, const Item* items, std::size_t count) override {
        items_ += count;
        // The note that goes past the limit: the last item made from a character (a bar line is not).
        for (std::size_t i = count; i-- > 0;) {
            if (items[i].charIndex >= 0) {
                lastChar_ = static_cast<std::size_t>(items[i].charIndex);
                break;
            }
        }
        if (items_ <= limit_) return;
        throw ScoreError::at(score_, lastChar_, ScoreError::Kind::OutputTooLarge,
                             static_cast<std::int64_t>(limit_),
                             "the page would hold more than " + std::to_string(limit_) +
                                 " notes, rests and bars, the most for a score of this length "
                                 "(a length doubled too often for the metre?)");
    }
    void finished(const Row& row) override { rows.push_back(row); }
    std::vector<Row> rows;

private:
    std::u16string_view score_;
    std::uint64_t limit_;
    std::uint64_t items_ = 0;
    std::size_t lastChar_ = 0;
};

}  // namespace

std::string toSvg(const ScoreLayout& layout) {
    std::string svg;
    const std::function<void(std::string_view)> sink = [&svg](std::string_view chunk) { svg += chunk; };
    SvgWriter writer(sink);
    writer.begin(layout.width, layout.height);
    const std::size_t headerEnd = layout.rows.empty() ? layout.marks.size() : layout.rows.front().firstMark;
    writer.header(layout.marks.data(), headerEnd, layout.texts);
    for (const Row& row : layout.rows) {
        writer.beginRow(row);
        writer.marks(layout.marks.data() + row.firstMark, row.endMark - row.firstMark, layout.texts);
        writer.endRow();
    }
    writer.end();
    return svg;
}

void writeSvg(std::u16string_view score, const ScoreTimeline& timeline, const Options& options,
              const std::function<void(std::string_view)>& sink, const WrittenSong* written) {
    const LayoutContext context(score, timeline, nullptr, options, written);
    const std::string header = headerText(context.options);
    std::vector<Mark> headerMarks;
    TextTable texts;
    double width = std::max(context.options.maxWidth, headerWidth(context, header));
    const double top = drawHeader(context, header, width, headerMarks, texts);
    MeasureSink measure(score);
    {
        RowBuilder rows(context, top, measure);
        while (rows.next()) {
        }
    }
    for (const Row& row : measure.rows) width = std::max(width, row.width);
    alignHeader(headerMarks.data(), headerMarks.size(), width, context.options.margin);
    const double bottom = measure.rows.empty() ? top : measure.rows.back().top + measure.rows.back().height;
    SvgWriter writer(sink);
    writer.begin(width, bottom + context.options.margin / 2);
    writer.header(headerMarks.data(), headerMarks.size(), texts);
    StreamSink draw(context, measure.rows, writer);
    RowBuilder rows(context, top, draw);
    while (rows.next()) {
    }
    writer.end();
}

}  // namespace sonvaro::typeset
