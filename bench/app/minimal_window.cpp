// The baseline for the start-up figures: the smallest Qt Widgets window, one label.
#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Hello"));
    window.resize(480, 820);
    window.show();
    return app.exec();
}
