#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "encoder/encoding_error.h"
#include "service/imaging/image_writers.h"

namespace tessaline {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
constexpr std::size_t kHeaderData = 13;

// Filters do not pay on one-bit rows. Deflate level 2 of 9: as fast as level
// 1 on small symbols and faster on large ones, whose files it keeps less than
// half as long; the default level 6 takes two to three times as long.
constexpr int kDeflateLevel = 2;
// Image data up to this size are stored without compression: deflate's fixed
// cost per image (most of the time of a small symbol's whole request) buys a
// few hundred bytes, as for HTTP bodies too small to be worth compressing.
constexpr std::size_t kMaxStoredBytes = 1024;
constexpr std::uint8_t kFilterNone = 0;

// Rows go to deflate in pieces of about this size: one call for a symbol of
// common size, bounded memory for the largest images.
constexpr std::size_t kPieceBytes = 64 * 1024;

void putBigEndian(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// Appends a chunk whose data are already in place at out[start + 8, end):
// fills in its length and type and appends the CRC over type and data.
void closeChunk(std::vector<std::uint8_t>& out, std::size_t start, const char* type) {
    const std::size_t length = out.size() - start - 8;
    putBigEndian(out.data() + start, static_cast<std::uint32_t>(length));
    std::memcpy(out.data() + start + 4, type, 4);
    const uLong crc = crc32(crc32(0, nullptr, 0), out.data() + start + 4, static_cast<uInt>(length + 4));
    const std::size_t at = out.size();
    out.resize(at + 4);
    putBigEndian(out.data() + at, static_cast<std::uint32_t>(crc));
}

// The zlib stream of one image; released on every path.
class Deflater {
public:
    Deflater(std::size_t dataBytes) {
        // Window and hash table sized to the data: a small symbol needs a few
        // kilobytes rather than zlib's default of about 260 KB, which the
        // allocator would hand back to the system after every request.
        int windowBits = 9;
        while (windowBits < 15 && (std::size_t{1} << windowBits) < dataBytes) ++windowBits;
        int memoryLevel = 1;  // hash table and block buffer of 2^(level + 8) bytes each
        while (memoryLevel < 8 && (std::size_t{1} << (memoryLevel + 8)) < dataBytes) ++memoryLevel;
        const int level = dataBytes <= kMaxStoredBytes ? Z_NO_COMPRESSION : kDeflateLevel;
        const int status = deflateInit2(&stream_, level, Z_DEFLATED, windowBits, memoryLevel, Z_DEFAULT_STRATEGY);
        if (status != Z_OK) {
            throw EncodingError(status == Z_MEM_ERROR ? "PNG writer could not be created (out of memory)"
                                                      : std::string("PNG writer could not be created: zlib status ") +
                                                            std::to_string(status));
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses input onto the end of out, growing it as needed; last ends the stream.
    void compress(const std::uint8_t* input, std::size_t length, bool last, std::vector<std::uint8_t>& out) {
        stream_.next_in = const_cast<Bytef*>(input);
        stream_.avail_in = static_cast<uInt>(length);
        for (;;) {
            const std::size_t used = out.size();
            const std::size_t room = std::max<std::size_t>(deflateBound(&stream_, stream_.avail_in), 64);
            out.resize(used + room);
            stream_.next_out = out.data() + used;
            stream_.avail_out = static_cast<uInt>(room);
            const int status = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
            out.resize(used + room - stream_.avail_out);
            if (status == Z_STREAM_END || (!last && status == Z_OK && stream_.avail_in == 0)) return;
            if (status != Z_OK && status != Z_BUF_ERROR) {
                throw EncodingError(std::string("PNG encoding failed: zlib status ") + std::to_string(status));
            }
        }
    }

private:
    z_stream stream_{};
};

}  // namespace

std::vector<std::uint8_t> writePng(const Bitmap& image) {
    const std::size_t rowBytes = image.stride + 1;  // the filter byte, then the row
    const std::size_t dataBytes = rowBytes * static_cast<std::size_t>(image.height);

    std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());
    out.reserve(kSignature.size() + 3 * kChunkOverhead + kHeaderData + dataBytes / 4 + 64);

    // Header: width, height, bit depth 1, greyscale, deflate, adaptive filtering, no interlace.
    std::size_t start = out.size();
    out.resize(start + 8 + kHeaderData, 0);
    putBigEndian(out.data() + start + 8, static_cast<std::uint32_t>(image.width));
    putBigEndian(out.data() + start + 12, static_cast<std::uint32_t>(image.height));
    out[start + 16] = 1;
    closeChunk(out, start, "IHDR");

    // One data chunk: the rows, each after its filter byte, as one zlib stream.
    start = out.size();
    out.resize(start + 8);
    Deflater deflater(dataBytes);
    const int rowsPerPiece = static_cast<int>(std::max<std::size_t>(1, kPieceBytes / rowBytes));
    std::vector<std::uint8_t> piece(rowBytes * static_cast<std::size_t>(std::min(rowsPerPiece, image.height)));
    for (int y = 0; y < image.height; y += rowsPerPiece) {
        const int rows = std::min(rowsPerPiece, image.height - y);
        for (int r = 0; r < rows; ++r) {
            std::uint8_t* row = piece.data() + static_cast<std::size_t>(r) * rowBytes;
            row[0] = kFilterNone;
            std::memcpy(row + 1, image.row(y + r), image.stride);
        }
        deflater.compress(piece.data(), rowBytes * static_cast<std::size_t>(rows), y + rows >= image.height, out);
    }
    if (image.height == 0) deflater.compress(piece.data(), 0, true, out);
    closeChunk(out, start, "IDAT");

    start = out.size();
    out.resize(start + 8);
    closeChunk(out, start, "IEND");
    return out;
}

}  // namespace tessaline
