#include "file/score_document.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCursor>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>
#include <utility>

#include "io/output_file.h"
#include "song/front_matter.h"
#include "song_sheet/song_info.h"
#include "tool/utf8.h"
#include "util/file_system_path.h"
#include "messages/user_messages.h"

namespace {
QString quoted(const QString& path) { return QStringLiteral("「%1」").arg(QFileInfo(path).fileName()); }

// The text's first line is "---" (the mark that opens a head of song fields).
bool startsWithHeadMark(std::u16string_view text) {
    const std::size_t end = text.find_first_of(u"\r\n");
    std::u16string_view first = text.substr(0, end);
    while (!first.empty() && (first.back() == u' ' || first.back() == u'\t')) first.remove_suffix(1);
    return first == u"---";
}

// A failed QFile call, told from the C library's error it left behind (errno is set by the
// open/read that failed; where it is not, the Qt text on the console says what happened).
ScoreFileError fileError(const QString& what, const QFile& file, int error) {
    const QString told = error != 0
                             ? UserMessages::systemError(std::error_code(error, std::generic_category()))
                             : QStringLiteral("系统错误（详情见控制台）");
    return ScoreFileError(what + told, file.errorString());
}
}  // namespace

QString ScoreDocument::untitledName() { return QStringLiteral("未命名"); }

ScoreDocument::ScoreDocument(QTextDocument* text, QObject* parent)
    : QObject(parent), text_(text), song_(new SongInfo(this)), plain_(text->toPlainText()) {
    text_->setModified(false);
    connect(text_, &QTextDocument::contentsChange, this, &ScoreDocument::follow);
    auto modification = [this] { emit modificationChanged(isModified()); };
    connect(text_, &QTextDocument::modificationChanged, this, modification);
    connect(song_, &SongInfo::modificationChanged, this, modification);
}

QString ScoreDocument::displayName() const {
    if (!path_.isEmpty()) return QFileInfo(path_).fileName();
    return unsavedName_.isEmpty() ? untitledName() : unsavedName_;
}

bool ScoreDocument::isModified() const { return (text_ && text_->isModified()) || song_->isModified(); }

QString ScoreDocument::open(const QString& path) {
    const QFileInfo info(path);
    const QString name = quoted(path);
    if (!info.exists()) throw ScoreFileError(QStringLiteral("无法打开%1：文件不存在").arg(name));
    // A FIFO or a device would block the window or never end.
    if (!info.isFile()) throw ScoreFileError(QStringLiteral("无法打开%1：这不是一个普通文件").arg(name));
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) {
        throw fileError(QStringLiteral("无法打开%1：").arg(name), file, errno);
    }
    errno = 0;
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        throw fileError(QStringLiteral("无法读取%1：").arg(name), file, errno);
    }
    if (bytes.size() > kMaxFileBytes) {
        throw ScoreFileError(QStringLiteral("无法打开%1：文件太大（曲谱最多 %2 MB）")
                                 .arg(name)
                                 .arg(kMaxFileBytes / (1024 * 1024)));
    }

    sonvaro::ScoreFileText decoded;
    try {
        decoded = sonvaro::decodeScoreFile(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const sonvaro::Utf8Error& error) {
        const std::size_t offset = error.offset() + (bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0);
        throw ScoreFileError(
            QStringLiteral("无法打开%1：它不是 UTF-8 编码的文本（第 %2 个字节无效），没有打开")
                .arg(name)
                .arg(offset + 1));
    }
    // The song fields first: a faulty block is told and nothing of the file is shown.
    sonvaro::song::SongSource song;
    if (sonvaro::song::isSongFilePath(QFile::encodeName(path).toStdString())) {
        try {
            song = sonvaro::song::readSongSource(decoded.score);
        } catch (const sonvaro::song::FrontMatterError& error) {
            throw ScoreFileError(QStringLiteral("无法打开%1：乐曲信息有误，%2")
                                     .arg(name, UserMessages::frontMatterError(error)),
                                 QString::fromStdString(error.what()));
        }
    }
    const std::u16string_view score = std::u16string_view(decoded.score).substr(song.bodyStart);
    // A first line "---" opens a head of song fields; without the line that closes it the whole
    // file is the score (as it always was read), but the user should know why the title and key
    // now sound as rests.
    const bool unclosedHead = sonvaro::song::isSongFilePath(QFile::encodeName(path).toStdString()) &&
                              song.bodyStart == 0 && startsWithHeadMark(score);
    const sonvaro::LineEnding ending = sonvaro::detectLineEnding(score);
    const QString shown = QString::fromStdU16String(sonvaro::toEditorLines(score, ending));

    show(shown);
    song_->load(song.fields);
    byteOrderMark_ = decoded.byteOrderMark;
    lineEnding_ = ending;
    setPath(info.absoluteFilePath());
    // The field turns lone carriage returns, mixed line ends, no-break spaces and the like into
    // its own; saving would then change the file, so the score counts as changed and says why.
    const bool exact = plain_ == shown;
    text_->setModified(!exact);
    emit replaced();
    QStringList notes;
    if (unclosedHead)
        notes << QStringLiteral("%1的第一行是 ---，却没有结束乐曲信息的 --- 行，已把整个文件当作曲谱打开")
                     .arg(name);
    if (!exact)
        notes << QStringLiteral("%1中有编辑框不能原样显示的字符（如单独的回车符、不统一的行尾或不换行空格），"
                                "已按显示的内容打开；保存后文件会随之改变")
                     .arg(name);
    return notes.join(QLatin1Char('\n'));
}

namespace {
// What QTextDocument::toPlainText makes of the characters it holds.
void asPlainText(QString& text) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == QChar::ParagraphSeparator || u == QChar::LineSeparator || u == 0xFDD0 || u == 0xFDD1) {
            c = QLatin1Char('\n');
        } else if (u == QChar::Nbsp) {
            c = QLatin1Char(' ');
        }
    }
}
}  // namespace

void ScoreDocument::follow(int position, int removed, int added) {
    if (loading_) return;                                  // read whole once the slices are in
    const qsizetype length = text_->characterCount() - 1;  // without the final paragraph mark
    // An edit is patched in; a wholesale change (setPlainText reports the whole document, its
    // final paragraph mark included) or anything that does not add up is read again whole.
    if (removed + added < 4096 && position >= 0 && position + removed <= plain_.size() &&
        position + added <= length) {
        QTextCursor inserted(text_);
        inserted.setPosition(position);
        inserted.setPosition(position + added, QTextCursor::KeepAnchor);
        QString piece = inserted.selectedText();
        asPlainText(piece);
        plain_.replace(position, removed, piece);
        if (plain_.size() == length) return;
    }
    plain_ = text_->toPlainText();
}

void ScoreDocument::show(const QString& text) {
    if (text.size() < 2 * kSliceChars || !progress_) {
        text_->setPlainText(text);
        return;
    }
    // Slices at the end, the window answering in between; no undo step for any of them.
    loading_ = true;
    text_->setUndoRedoEnabled(false);
    text_->setPlainText(QString());
    QTextCursor end(text_);
    for (qsizetype at = 0; at < text.size(); at += kSliceChars) {
        end.movePosition(QTextCursor::End);
        end.insertText(text.mid(at, kSliceChars));
        progress_(std::min(at + kSliceChars, text.size()), text.size());
    }
    text_->setUndoRedoEnabled(true);
    loading_ = false;
    plain_ = text_->toPlainText();
}

void ScoreDocument::newScore() {
    text_->setPlainText(QString());
    song_->load({});
    byteOrderMark_ = false;
    lineEnding_ = sonvaro::LineEnding::Lf;
    setPath(QString());
    text_->setModified(false);
    emit replaced();
}

void ScoreDocument::restore(const QString& path, const QString& editorText, bool byteOrderMark,
                            sonvaro::LineEnding ending, const sonvaro::song::SongFields& fields) {
    text_->setPlainText(editorText);
    song_->load(fields, false);
    byteOrderMark_ = byteOrderMark;
    lineEnding_ = ending;
    setPath(path);
    text_->setModified(true);
    emit replaced();
}

QString ScoreDocument::conversionText() const {
    if (lineEnding_ == sonvaro::LineEnding::Lf) return plain_;
    return QString::fromStdU16String(sonvaro::toFileLines(plain_.toStdU16String(), lineEnding_));
}

QByteArray ScoreDocument::fileBytes(const QString& path) const {
    std::u16string text = plain_.toStdU16String();
    if (sonvaro::song::isSongFilePath(QFile::encodeName(path).toStdString())) {
        text = sonvaro::song::writeSongFile(song_->fields(), text);
    }
    const std::u16string score = sonvaro::toFileLines(text, lineEnding_);
    const std::string bytes = sonvaro::encodeScoreFile(score, byteOrderMark_);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void ScoreDocument::save() {
    if (path_.isEmpty()) throw ScoreFileError(QStringLiteral("这份曲谱还没有文件名，请用“另存为”"));
    write(path_);
}

void ScoreDocument::saveAs(const QString& path) { write(QFileInfo(path).absoluteFilePath()); }

void ScoreDocument::write(const QString& path) {
    if (!song_->fields().empty() && !sonvaro::song::isSongFilePath(QFile::encodeName(path).toStdString())) {
        throw ScoreFileError(
            QStringLiteral("无法保存%1：乐曲信息和歌词只能保存在 .%2 文件里，请用“另存为”选择 .%2 文件")
                .arg(quoted(path), QStringLiteral("sonvaro")));
    }
    const QByteArray bytes = fileBytes(path);
    try {
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        sonvaro::writeFileAtomically(
            toFileSystemPath(path),
            std::span<const std::uint8_t>(first, static_cast<std::size_t>(bytes.size())));
    } catch (const std::filesystem::filesystem_error& error) {
        throw ScoreFileError(
            QStringLiteral("无法保存%1：%2").arg(quoted(path), UserMessages::systemError(error.code())),
            UserMessages::systemErrorDetail(error.code()));
    }
    setPath(path);
    text_->setModified(false);
    song_->markSaved();
}

void ScoreDocument::showImported(const QString& name, const QString& editorText,
                                 const sonvaro::song::SongFields& fields) {
    restore(QString(), editorText, false, sonvaro::LineEnding::Lf, fields);
    unsavedName_ = name;
    emit pathChanged(path_);  // the name shown changed
}

void ScoreDocument::setPath(const QString& path) {
    const bool wasNamed = !std::exchange(unsavedName_, QString()).isEmpty();
    if (path == path_ && !wasNamed) return;
    path_ = path;
    emit pathChanged(path_);
}
