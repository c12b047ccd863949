/*
 * Keeps the last message in a strip that can be closed and brought back. tell() stores the text
 * and shows it as HTML built by linked(), where each place in the score becomes a link; a click on
 * one comes back as placeRequested(). setOnShow() keeps the strip and the reopen button opposite:
 * once there is a text, one is shown or the other enabled.
 */
#include "messages/message_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QToolButton>

MessagePanel::MessagePanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("messagePanel"));
    setStyleSheet(QStringLiteral("#messagePanel { background: #FFF3E0; border: 1px solid #FFB74D;"
                                 " border-radius: 4px; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 6, 6);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("messageText"));
    label_->setWordWrap(true);
    label_->setTextFormat(Qt::RichText);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                    Qt::LinksAccessibleByKeyboard);
    connect(label_, &QLabel::linkActivated, this, [this](const QString& link) {
        // "place:3:14" splits into three parts and asks for 3 and 14; a link of another shape is
        // ignored.
        const QStringList parts = link.split(QLatin1Char(':'));
        if (parts.size() == 3 && parts[0] == QLatin1String("place"))
            emit placeRequested(parts[1].toInt(), parts[2].toInt());
    });
    row->addWidget(label_, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("messageClose"));
    close->setText(QStringLiteral("关闭"));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::TabFocus);
    connect(close, &QToolButton::clicked, this, [this] { setOnShow(false); });
    row->addWidget(close, 0, Qt::AlignTop);

    reopen_ = new QToolButton();
    reopen_->setObjectName(QStringLiteral("messagesButton"));
    reopen_->setText(QStringLiteral("上条消息"));
    reopen_->setToolTip(QStringLiteral("再看一次上一条出错消息"));
    reopen_->setAutoRaise(true);
    reopen_->setFocusPolicy(Qt::TabFocus);
    reopen_->setEnabled(false);
    connect(reopen_, &QToolButton::clicked, this, [this] { setOnShow(true); });
    // The button is made without a parent, so it goes with the panel unless a parent has taken it
    // over. The pointer is captured by itself because the panel's members are gone when destroyed
    // is emitted, and the button as context drops the connection if it dies first.
    connect(this, &QObject::destroyed, reopen_, [button = reopen_] {
        if (button->parent() == nullptr) delete button;
    });
    // Hidden explicitly, so showing the parent does not bring up an empty strip.
    QFrame::setVisible(false);
}

void MessagePanel::tell(const QString& text) {
    text_ = text;
    label_->setText(linked(text));
    setOnShow(true);
}

void MessagePanel::setOnShow(bool on) {
    // With no text yet both stay off, whatever is asked for.
    setVisible(on && !text_.isEmpty());
    reopen_->setEnabled(!on && !text_.isEmpty());
}

QString MessagePanel::linked(const QString& text) {
    static const QRegularExpression place(QStringLiteral("第 (\\d+) 行第 (\\d+) 列"));
    QString html;
    qsizetype from = 0;
    for (const QRegularExpressionMatch& match : place.globalMatch(text)) {
        // The text between places is escaped, so markup characters in a message appear as typed.
        // The matched part holds only digits and fixed words and needs no escaping.
        html += text.mid(from, match.capturedStart() - from).toHtmlEscaped();
        html += QStringLiteral("<a href=\"place:%1:%2\">%3</a>")
                    .arg(match.captured(1), match.captured(2), match.captured(0));
        from = match.capturedEnd();
    }
    html += text.mid(from).toHtmlEscaped();
    // Done after the escaping, which would otherwise turn the inserted breaks into visible text.
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}
