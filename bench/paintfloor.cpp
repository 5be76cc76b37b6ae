// paint-floor: the least a Qt widgets program can do to show every received line of two
// serial channels within a frame of its carriage return, as a floor to measure the program
// against (cat is the floor for reading alone).
//
//   paint-floor [--lines] GPS_TTY AIS_TTY
//
// Both pseudo-terminals are read on the user-interface thread as soon as bytes come (no
// port threads, no hold, no link analysis, no status, no line store beyond what the view
// shows). Each view is a plain widget the size of a channel pane: the lines that a read
// completes scroll the view up (QWidget::scroll, moved by the X server) and only their
// rows are painted and flushed, at once. bench/program.py runs it beside cat and Brisemer.
// With --lines the tty itself wakes the reader once per line (canonical mode, CR ending a
// line), however many writes the line came in: a bound no serial monitor can reach, as
// canonical mode edits and limits what it passes on.
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

class TFloorView : public QWidget {
public:
    TFloorView(QWidget* parent, const QRect& geometry) : QWidget(parent) {
        setGeometry(geometry);
        QFont font(QStringLiteral("Courier New"));
        font.setStyleHint(QFont::TypeWriter);
        font.setPixelSize(13);
        setFont(font);
        setAttribute(Qt::WA_OpaquePaintEvent);
        fLineHeight = QFontMetrics(font).height();
        fAscent = QFontMetrics(font).ascent();
    }

    // The bytes of one read: complete lines are shown at once.
    void Take(const char* bytes, ssize_t count) {
        int completed = 0;
        for (ssize_t i = 0; i < count; ++i) {
            const char c = bytes[i];
            if (c == '\r') {
                fLines.push_back(QString::fromLatin1(fPartial));
                fPartial.clear();
                ++completed;
            } else if (c != '\n') {
                fPartial += c;
            }
        }
        if (completed == 0) return;
        const int rows = height() / fLineHeight;
        while (static_cast<int>(fLines.size()) > rows) fLines.pop_front();
        const int moved = std::min(completed, rows);
        scroll(0, -moved * fLineHeight);
        const int firstNew = static_cast<int>(fLines.size()) - moved;
        repaint(QRect(0, firstNew * fLineHeight, width(), height() - firstNew * fLineHeight));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), Qt::white);
        painter.setPen(Qt::black);
        const int first = std::max(0, event->rect().top() / fLineHeight);
        const int last = std::min(static_cast<int>(fLines.size()) - 1, event->rect().bottom() / fLineHeight);
        for (int row = first; row <= last; ++row)
            painter.drawText(QPointF(2, row * fLineHeight + fAscent), fLines[static_cast<std::size_t>(row)]);
    }

private:
    std::deque<QString> fLines;
    QByteArray fPartial;
    int fLineHeight = 1;
    int fAscent = 0;
};

int OpenRaw(const char* path, bool byLine) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::fprintf(stderr, "paint-floor: %s: %s\n", path, std::strerror(errno));
        return -1;
    }
    termios settings{};
    if (::tcgetattr(fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        if (byLine) {
            settings.c_lflag |= ICANON;
            settings.c_cc[VEOL] = '\r';
            for (const int editing : {VERASE, VKILL, VEOF, VWERASE, VREPRINT, VLNEXT, VEOL2})
                settings.c_cc[editing] = _POSIX_VDISABLE;
        }
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

void Watch(int fd, TFloorView* view) {
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, view);
    QObject::connect(notifier, &QSocketNotifier::activated, view, [fd, view, notifier] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                view->Take(buffer, n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno != EAGAIN) notifier->setEnabled(false); // hung up
            return;
        }
    });
}

} // namespace

int main(int argc, char** argv) {
    const bool byLine = argc == 4 && std::strcmp(argv[1], "--lines") == 0;
    if (argc != 3 + (byLine ? 1 : 0)) {
        std::fprintf(stderr, "usage: paint-floor [--lines] GPS_TTY AIS_TTY\n");
        return 2;
    }
    const char* gpsPath = argv[argc - 2];
    const char* aisPath = argv[argc - 1];
    // As the program does: the rows' pixels go through the X11 socket.
    qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    const int gps = OpenRaw(gpsPath, byLine);
    const int ais = OpenRaw(aisPath, byLine);
    if (gps < 0 || ais < 0) return 1;

    QWidget window;
    window.setFixedSize(720, 574);
    auto* gpsView = new TFloorView(&window, QRect(8, 84, 704, 202));
    auto* aisView = new TFloorView(&window, QRect(8, 333, 704, 202));
    Watch(gps, gpsView);
    Watch(ais, aisView);
    window.show();
    return app.exec();
}
