// Times a program from its start to its first frame on the X screen, and reads its resident
// memory once it has settled. Run under Xvfb by scripts/bench-app, alternating the programs:
//   sonvaro_startup_probe RUNS SETTLE_MS PROGRAM...
// The first frame is the first screen grab that differs from the empty screen.
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Takes the number from the "VmRSS:" line: "VmRSS:   51200 kB" loses its six-character label, is
// trimmed to "51200 kB", and the first word gives 51200. The result is -1 when the file cannot be
// opened or has no such line.
long residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Sorts its own copy. An even count gives the upper of the two middle values (index 2 of 4), and
// an empty list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s RUNS SETTLE_MS PROGRAM...\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const int settleMs = std::atoi(argv[2]);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Must be grabbed before the first program starts: every later grab is compared with this
    // image.
    const QImage empty = screen->grabWindow(0).toImage();

    struct Figures {
        std::vector<double> firstFrameMs;
        std::vector<double> rssMiB;
    };
    // One entry per program: argv[3] has index 0, hence the i - 3 below.
    std::vector<Figures> figures(static_cast<std::size_t>(argc - 3));
    for (int run = 0; run < runs; ++run) {
        for (int i = 3; i < argc; ++i) {
            QProcess process;
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            QElapsedTimer clock;
            // Started before the process, so creating and loading it counts towards the first
            // frame.
            clock.start();
            process.start(QString::fromLocal8Bit(argv[i]), {});
            if (!process.waitForStarted(10000)) {
                std::fprintf(stderr, "cannot start %s\n", argv[i]);
                return 1;
            }
            // Stays -1 when the screen does not change within 20 s.
            double firstFrame = -1;
            while (clock.elapsed() < 20000) {
                if (screen->grabWindow(0).toImage() != empty) {
                    firstFrame = static_cast<double>(clock.nsecsElapsed()) / 1e6;
                    break;
                }
                QThread::msleep(1);
            }
            // The settling time counts from the start, not from the first frame: with 3000 and 400
            // ms already gone, this sleeps 2600 ms. The lower bound of 0 keeps a negative rest
            // from turning into a huge unsigned sleep.
            QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, settleMs - clock.elapsed())));
            // Read while the program still runs, since its memory figures go when it exits.
            const long rss = residentKiB(process.processId());
            // Asks the program to quit first and kills it only after 5 s, so that its window is
            // not left for the next program's grabs.
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(5000);
            }
            auto& f = figures[static_cast<std::size_t>(i - 3)];
            f.firstFrameMs.push_back(firstFrame);
            f.rssMiB.push_back(rss / 1024.0);
            QThread::msleep(300);  // let the screen clear before the next program
        }
    }
    std::printf("%-44s %18s %16s\n", "program (median of runs)", "first frame (ms)", "idle RSS (MiB)");
    for (int i = 3; i < argc; ++i) {
        const auto& f = figures[static_cast<std::size_t>(i - 3)];
        std::printf("%-44s %18.1f %16.1f\n", argv[i], median(f.firstFrameMs), median(f.rssMiB));
    }
    return 0;
}
