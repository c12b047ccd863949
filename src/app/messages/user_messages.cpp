/*
 * Builds ready-to-show Chinese sentences from error objects; each function works from its
 * arguments alone and keeps no state. The two functions for faults in written text pick a sentence
 * by the error's kind, fill in its value, and put the same line and column prefix before it. The
 * player and system functions test a reason or code in turn and end in a general sentence that
 * sends the user to the console, so the caller must log the technical detail itself.
 */
#include "messages/user_messages.h"

#include "channel/method_channel.h"
#include "lyrabox_plugin/player_client.h"
#include "lyrabox_plugin/player_protocol.h"

namespace UserMessages {

QString scoreError(const sonvaro::ScoreError& error) {
    using Kind = sonvaro::ScoreError::Kind;
    // Stays empty if a kind has no case below, and the message would then stop after the colon.
    // There is no default branch, so a compiler can warn about a missing kind.
    QString what;
    switch (error.kind()) {
    case Kind::NoteOutOfRange:
        // The order of the tests matters: 130 is too high, 5 passes the second test and gets the
        // MusicXML sentence, and -3 is left for the last branch.
        if (error.value() > 127) {
            what =
                QStringLiteral("音太高了（音符编号 %1，最高是 127），请少用几个 + 或 #").arg(error.value());
        } else if (error.value() >= 0) {
            // A note MIDI holds that MusicXML cannot write (its octaves start at C0, note 12).
            what = QStringLiteral(
                       "音太低了，MusicXML 写不下（音符编号 %1，最低的八度从编号 12 开始），请少用几个 -")
                       .arg(error.value());
        } else {
            what = QStringLiteral("音太低了（音符编号 %1，最低是 0），请少用几个 -").arg(error.value());
        }
        break;
    case Kind::LengthTooLong:
        // 268435455 is 0x0FFFFFFF, the largest number a MIDI variable-length quantity holds: four
        // bytes of seven bits each.
        what = QStringLiteral("音太长了，MIDI 文件放不下（%1 tick，最多 268435455 tick），请少用几个 _ . ,")
                   .arg(error.value());
        break;
    case Kind::ProgramValue: what = QStringLiteral("乐器编号要写成 0 到 127 之间的整数，例如 [p:1]"); break;
    case Kind::RestNote:
        what = QStringLiteral("在这个调里，这个音会落在音符编号 12 上，而 12 是留给休止符的，请换个调或八度");
        break;
    case Kind::OutputTooLarge:
        what = QStringLiteral("导出的内容太多（超过 %1 个音符、休止符和小节），请少用几个 _ 或换个拍号")
                   .arg(error.value());
        break;
    case Kind::UnknownCharacter: {
        // The value is a whole code point, so a symbol above U+FFFF becomes a surrogate pair. The
        // length 1 is required because no terminating zero follows the variable.
        const auto character = static_cast<char32_t>(error.value());
        what = QStringLiteral("歌本记谱里没有“%1”这个符号").arg(QString::fromUcs4(&character, 1));
        break;
    }
    case Kind::BarLength: what = QStringLiteral("第 %1 小节的拍数和拍号不符").arg(error.value()); break;
    case Kind::TieBetweenPitches:
        what = QStringLiteral("延音线只能连接两个相同的音（不同的音请用圆滑线 ( )）");
        break;
    case Kind::Unclosed:
        what = QStringLiteral("这里开始的符号没有结束（反复、圆滑线、连音、倚音、和弦名、记号或设置）");
        break;
    case Kind::EndingWithoutRepeat:
        what = QStringLiteral("这个反复跳跃记号（[1 [2）前后没有反复记号 :|");
        break;
    case Kind::UnknownChord: what = QStringLiteral("不认识这个和弦名"); break;
    case Kind::NotationFault: what = QStringLiteral("歌本记谱的写法有误"); break;
    }
    return QStringLiteral("第 %1 行第 %2 列：%3").arg(error.line()).arg(error.column()).arg(what);
}

QString frontMatterError(const sonvaro::song::FrontMatterError& error) {
    using Kind = sonvaro::song::FrontMatterError::Kind;
    // Decodes UTF-8, so Chinese text quoted from the song file stays readable.
    const QString value = QString::fromStdString(error.value());
    QString what;
    switch (error.kind()) {
    case Kind::NotAField: what = QStringLiteral("乐曲信息里的 %1 不是“名称: 内容”的写法").arg(value); break;
    case Kind::UnknownField:
        what = QStringLiteral("乐曲信息里没有 %1 这一项（可用的有 title、subtitle、composer、lyricist、key、"
                              "meter、tempo、lyrics、notation）")
                   .arg(value);
        break;
    case Kind::RepeatedField:
        what = QStringLiteral("%1 写了两次（第一次在第 %2 行）").arg(value).arg(error.otherLine());
        break;
    case Kind::StrayIndent: what = QStringLiteral("缩进的一行 %1 不在 lyrics: 下面").arg(value); break;
    case Kind::BadKey:
        what = QStringLiteral("调 %1 写得不对，应写成 1=C … 1=B，升降号写 # 或 b（如 1=#F、1=bB），"
                              "可以加“, octave N”（N 为 -4 到 4）")
                   .arg(value);
        break;
    case Kind::BadMeter:
        what = QStringLiteral("拍号 %1 写得不对，应写成 拍数/音符，如 2/4、3/4、6/8").arg(value);
        break;
    case Kind::BadTempo:
        what = QStringLiteral("速度 %1 应是 20 到 400 之间的整数（每分钟四分音符数）").arg(value);
        break;
    case Kind::BadNotation:
        what =
            QStringLiteral("记谱法 %1 写得不对，应写 songbook（歌本记谱）或 template（模板记谱）").arg(value);
        break;
    }
    // The sentence goes in last because it can quote the user's own text: a "%1" inside it would
    // otherwise be replaced by the line number.
    return QStringLiteral("第 %1 行第 %2 列：%3").arg(error.line()).arg(error.column()).arg(what);
}

QString playFailure(const PlayUtil::Failure& failure) {
    namespace reason = sonvaro::lyrabox_plugin::reason;
    const QString& word = failure.reason;
    // Reasons are tested before codes because they tell the user more; an empty or unknown reason
    // falls through to the code tests.
    if (word == QLatin1String(reason::kMissingFile)) return QStringLiteral("还没有输出文件，请先按「转换」");
    if (word == QLatin1String(reason::kUnreadableFile))
        return QStringLiteral("无法读取输出文件，请重新按「转换」");
    if (word == QLatin1String(reason::kNotMidi))
        return QStringLiteral("输出文件不是能播放的 MIDI 文件，请重新按「转换」");
    if (word == QLatin1String(reason::kNoSoundFont)) {
        return QStringLiteral("没有找到音色库（General MIDI SoundFont），无法发声");
    }
    if (word == QLatin1String(reason::kNoAudioOutput)) {
        return QStringLiteral("没有可用的声音输出（声卡或声音服务），无法发声");
    }
    if (failure.code == QLatin1String(sonvaro::channel::kChannelUnavailableCode) ||
        failure.code == QLatin1String(sonvaro::lyrabox_plugin::kNoMessengerCode)) {
        return QStringLiteral("播放器没有加载，无法播放");
    }
    if (failure.code == QLatin1String(sonvaro::lyrabox_plugin::kNotImplementedCode))
        return QStringLiteral("这个播放器不会播放");
    return QStringLiteral("播放器出错了，详情见控制台");
}

// The path is inserted as given, so callers convert its separators first.
QString noFileManager(const QString& nativePath) {
    return QStringLiteral("没有能显示文件的文件管理器，文件在 %1").arg(nativePath);
}

QString folderOpened(const QString& nativePath) {
    return QStringLiteral("没有能选中文件的文件管理器，已打开它所在的文件夹；文件在 %1").arg(nativePath);
}

QString systemError(const std::error_code& code) {
    // Maps a platform's own code to the portable condition, so Windows access denied (5) matches
    // permission_denied. A code without such a counterpart, or a zero code, reaches the general
    // sentence at the end.
    const std::error_condition condition = code.default_error_condition();
    if (condition == std::errc::permission_denied || condition == std::errc::operation_not_permitted)
        return QStringLiteral("没有权限");
    if (condition == std::errc::no_space_on_device) return QStringLiteral("磁盘空间不足");
    if (condition == std::errc::read_only_file_system) return QStringLiteral("这个位置是只读的，不能写入");
    if (condition == std::errc::no_such_file_or_directory) return QStringLiteral("文件或文件夹不存在");
    if (condition == std::errc::filename_too_long) return QStringLiteral("文件名太长");
    if (condition == std::errc::is_a_directory) return QStringLiteral("这是一个文件夹，不是文件");
    if (condition == std::errc::not_a_directory) return QStringLiteral("路径中有一部分不是文件夹");
    if (condition == std::errc::file_exists) return QStringLiteral("文件已经存在");
    if (condition == std::errc::too_many_files_open) return QStringLiteral("打开的文件太多了");
    return QStringLiteral("系统错误（详情见控制台）");
}

QString systemErrorDetail(const std::error_code& code) {
    // The message is in the system's local encoding, while the category name is plain ASCII. A
    // full disk in the generic category reads like "No space left on device (generic 28)".
    return QStringLiteral("%1 (%2 %3)")
        .arg(QString::fromLocal8Bit(code.message()), QString::fromLatin1(code.category().name()))
        .arg(code.value());
}

QString noShareSheet(const QString& nativePath) {
    return QStringLiteral("这个版本不能打开手机的分享面板，文件在 %1").arg(nativePath);
}

}  // namespace UserMessages
