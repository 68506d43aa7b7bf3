// make_ico <image> <out.ico> <size>...: writes a Windows icon holding the image scaled to each
// size (pixels, at most 256), each as a 32-bit PNG entry, which Windows reads since Vista.
// The build makes the launcher's icon resource with it from the shipped PNG.
#include <QBuffer>
#include <QFile>
#include <QImage>

#include <cstdio>
#include <vector>

namespace {

void put16(QByteArray &out, int v)
{
    out.append(static_cast<char>(v & 0xff)).append(static_cast<char>((v >> 8) & 0xff));
}

void put32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

} // namespace

int main(int argc, char **argv)
{
    // No application object: QImage reads, scales and writes PNG without one (and without a
    // platform plugin), so that this runs on any build machine.
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_ico <image> <out.ico> <size>...\n");
        return 2;
    }
    const QImage source = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32);
    if (source.isNull()) {
        std::fprintf(stderr, "make_ico: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<int> sizes;
    for (int i = 3; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        if (size < 1 || size > 256) {
            std::fprintf(stderr, "make_ico: size %s is not between 1 and 256\n", argv[i]);
            return 2;
        }
        sizes.push_back(size);
    }
    std::vector<QByteArray> images;
    for (int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG");
        images.push_back(png);
    }
    // ICONDIR, then one ICONDIRENTRY per image, then the images.
    QByteArray out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<int>(sizes.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const char side = static_cast<char>(sizes[i] == 256 ? 0 : sizes[i]); // 0 stands for 256
        out.append(side).append(side).append('\0').append('\0');
        put16(out, 1);  // colour planes
        put16(out, 32); // bits per pixel
        put32(out, static_cast<quint32>(images[i].size()));
        put32(out, offset);
        offset += static_cast<quint32>(images[i].size());
    }
    for (const QByteArray &png : images)
        out.append(png);
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.flush()) {
        std::fprintf(stderr, "make_ico: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
