/*
 * Puts the importer's English lines into Chinese by comparing how they begin. Both tables are
 * searched from the top and the first match wins, so the order of entries is part of the
 * behaviour. failure() looks up a reason as it stands, while notCarried() first splits the count
 * off each line. A line that matches no entry still gets a general wording, so a changed English
 * text loses its translation but not its mention.
 */
#include "messages/import_messages.h"

#include <QStringList>

#include <cctype>
#include <string_view>

namespace {

// Both members point at string literals, which last as long as the program. The English need only
// be a beginning, so details may follow it in the importer's line.
struct Wording {
    std::string_view english;  // how the importer's reason or line (after the count) begins
    const char* chinese;
};

// Longer beginnings before the shorter ones they start with.
constexpr Wording kFailures[] = {
    {"not a file the importer reads", "只能导入 .mxl、.musicxml、.xml、.mid 和 .midi 文件"},
    {"cannot open the file", "无法打开文件"},
    {"cannot read the file", "无法读取文件"},
    {"larger than", "文件太大，不会是一首歌"},
    {"not a compressed MusicXML file", "它不是压缩的 MusicXML 文件（不是 zip 压缩包）"},
    {"cannot unpack", "压缩包已损坏，无法解压"},
    {"cannot read the archive", "压缩包已损坏，无法读取"},
    {"the archive", "压缩包里找不到 MusicXML 乐谱"},
    {"not well-formed XML", "它不是格式正确的 XML 文件"},
    {"a timewise MusicXML score",
     "这是按时间排列（timewise）的 MusicXML，只能导入按声部排列（partwise）的乐谱"},
    {"not MusicXML", "它不是 MusicXML 乐谱"},
    {"the MusicXML score has no part", "乐谱里没有声部"},
    {"there is no part", "乐谱里没有指定的声部"},
    {"the part holds no measures", "乐谱里没有小节"},
    {"a measure gives divisions", "乐谱的时值单位（divisions）有误"},
    {"a note has no step", "乐谱里有没有音名的音符"},
    {"not a MIDI file", "它不是 MIDI 文件"},
    {"a MIDI file timed in SMPTE frames", "这个 MIDI 文件按 SMPTE 帧计时，没有拍子，无法写成曲谱"},
    {"a cut-short or damaged MIDI file", "MIDI 文件不完整或已损坏"},
    {"there is no track", "MIDI 文件里没有指定的音轨"},
    {"a MIDI file without notes", "MIDI 文件里没有音符"},
};

// Order counts here too: "chord names moved" must stand above "chord names", which would otherwise
// take its lines.
constexpr Wording kNotCarried[] = {
    {"creators", "作者信息"},
    {"key modes", "大小调以外的调式"},
    {"time signature changes", "拍号变化"},
    {"time signatures", "拍号"},
    {"transpositions", "移调"},
    {"microtones", "微分音（已取整）"},
    {"unpitched notes", "无音高的音符（作休止符）"},
    {"grace chord notes", "装饰音的和弦音"},
    {"chord notes", "和弦音（保留最高音）"},
    {"note marks", "音符上的记号"},
    {"lyrics with a verse number", "段号超出 1–99 的歌词"},
    {"directions", "表情和速度记号"},
    {"texts", "文字"},
    {"\"no chord\" marks", "“无和弦”记号"},
    {"chord names written nearer", "改写为相近名称的和弦"},
    {"chord names moved", "移到所在音符开头的和弦"},
    {"chord names on one note", "同一音符上多余的和弦（保留最后一个）"},
    {"chord names", "和弦名"},
    {"chord kinds", "不认识的和弦类型（按大三和弦写）"},
    {"overlapping notes", "重叠的音符"},
    {"nested slurs", "嵌套的连线"},
    {"ending brackets", "前面没有反复记号的结尾括号"},
    {"bars of a length", "长度不合拍号的小节"},
    {"voices beside voice 1", "第一声部以外的声部"},
    {"ties to no note", "连不上同音的延音线"},
    {"slur ends without a start", "不完整的连线"},
    {"slurs without an end", "不完整的连线"},
    {"slurs over notes with syllables", "跨过有各自歌词的音符的连线"},
    {"syllables of verse", "所在遍没有演奏到的歌词（保留为曲谱后的注释）"},
    {"notes under others", "被其他音盖住的音（保留最高音）"},
};

// substr() stops at the end of the text, so a text shorter than `start` simply compares unequal.
bool startsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

}  // namespace

namespace ImportMessages {

QString failure(const std::string& reason) {
    for (const Wording& w : kFailures) {
        if (startsWith(reason, w.english)) return QString::fromUtf8(w.chinese);
    }
    return QStringLiteral("无法读作乐谱（详情见控制台）");
}

QString notCarried(const std::vector<std::string>& lines) {
    QStringList parts;
    int others = 0;
    for (const std::string& line : lines) {
        std::size_t digits = 0;
        while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
        const std::string_view count = std::string_view(line).substr(0, digits);
        // For "3 chord notes (the top note kept)" one digit is found, the count is "3" and the
        // kind starts after the space, at "chord notes". A line with no count, or with nothing
        // after it, leaves the kind empty, matches no entry and goes to the others.
        const std::string_view kind = digits > 0 && digits < line.size()
                                          ? std::string_view(line).substr(digits + 1)
                                          : std::string_view{};
        const Wording* found = nullptr;
        for (const Wording& w : kNotCarried) {
            if (startsWith(kind, w.english)) {
                found = &w;
                break;
            }
        }
        if (found == nullptr) {
            // Counts lines, not the numbers in them: unknown lines starting with 5 and 2 add up to
            // 2 kinds, not 7.
            ++others;
            continue;
        }
        // The count is a view into the line without a closing zero, so its length is passed along.
        // Giving arg() both texts at once keeps a percent sign in one from being taken for a
        // placeholder.
        parts << QStringLiteral("%1 处%2").arg(QString::fromUtf8(count.data(), count.size()),
                                               QString::fromUtf8(found->chinese));
    }
    if (others > 0) parts << QStringLiteral("其他 %1 类").arg(others);
    return parts.join(QStringLiteral("、"));
}

}  // namespace ImportMessages
