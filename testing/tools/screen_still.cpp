// screen-still: what a program run on Qt's VNC platform shows once its screen has settled, as a
// picture file, and how far two such pictures differ. For checks that a build of the kiosk for
// another architecture draws the same screen as this machine's.
//
//   screen-still port                          a loopback port free a moment ago
//   screen-still grab <port> <file.ppm> [<timeout s>]
//                                              waits until the screen shows more than one
//                                              colour and two pictures 300 ms apart agree
//   screen-still compare <a.ppm> <b.ppm> <most differing per mille>
//                                              prints how many pixels differ; status 1 when
//                                              more than that share does or the sizes differ
//
// Status 2 for a wrong command line or a failure.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/src/screen/vnc_pointer.hpp"

namespace {

using plenko::testing::VncPointer;
using Clock = std::chrono::steady_clock;

constexpr int kFailure = 2;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
};

bool write_ppm(const std::string& path, const Picture& picture) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
    for (const std::uint32_t rgb : picture.pixels) {
        const char bytes[] = {static_cast<char>(rgb >> 16), static_cast<char>(rgb >> 8),
                              static_cast<char>(rgb)};
        out.write(bytes, sizeof bytes);
    }
    return static_cast<bool>(out);
}

// Reads what write_ppm writes, nothing more general.
std::optional<Picture> read_ppm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Picture picture;
    int maximum = 0;
    if (!(in >> magic >> picture.width >> picture.height >> maximum) || magic != "P6" || maximum != 255 ||
        picture.width <= 0 || picture.height <= 0) {
        return std::nullopt;
    }
    in.get();
    const auto count = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    std::vector<unsigned char> bytes(count * 3);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return std::nullopt;
    }
    picture.pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        picture.pixels[i] = static_cast<std::uint32_t>(bytes[3 * i]) << 16 |
                            static_cast<std::uint32_t>(bytes[3 * i + 1]) << 8 | bytes[3 * i + 2];
    }
    return picture;
}

int print_free_port() {
    const auto port = VncPointer::free_port();
    if (!port) {
        std::fprintf(stderr, "screen-still: %s\n", port.error().c_str());
        return kFailure;
    }
    std::printf("%d\n", *port);
    return 0;
}

// A program starting under an emulator may take long to draw; until it has, the screen is one
// colour, and while it draws, two pictures in a row differ.
int grab(int port, const std::string& path, std::chrono::seconds timeout) {
    const auto give_up = Clock::now() + timeout;
    auto screen = VncPointer::connect(port, std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    if (!screen) {
        std::fprintf(stderr, "screen-still: %s\n", screen.error().c_str());
        return kFailure;
    }
    std::vector<std::uint32_t> previous;
    while (Clock::now() < give_up) {
        auto pixels = screen->picture();
        if (!pixels) {
            std::fprintf(stderr, "screen-still: %s\n", pixels.error().c_str());
            return kFailure;
        }
        const bool drawn =
            std::ranges::any_of(*pixels, [&](std::uint32_t rgb) { return rgb != pixels->front(); });
        if (drawn && *pixels == previous) {
            if (!write_ppm(path, {screen->width(), screen->height(), std::move(*pixels)})) {
                std::fprintf(stderr, "screen-still: cannot write %s\n", path.c_str());
                return kFailure;
            }
            return 0;
        }
        previous = std::move(*pixels);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::fprintf(stderr, "screen-still: the screen did not settle within %lld s\n",
                 static_cast<long long>(timeout.count()));
    return kFailure;
}

int compare(const std::string& first_path, const std::string& second_path, int most_per_mille) {
    const auto first = read_ppm(first_path);
    const auto second = read_ppm(second_path);
    if (!first || !second) {
        std::fprintf(stderr, "screen-still: cannot read %s\n", (first ? second_path : first_path).c_str());
        return kFailure;
    }
    if (first->width != second->width || first->height != second->height) {
        std::printf("the pictures differ in size: %dx%d and %dx%d\n", first->width, first->height,
                    second->width, second->height);
        return 1;
    }
    std::size_t differing = 0;
    int largest = 0;
    for (std::size_t i = 0; i < first->pixels.size(); ++i) {
        const std::uint32_t a = first->pixels[i];
        const std::uint32_t b = second->pixels[i];
        if (a == b) {
            continue;
        }
        ++differing;
        for (const int shift : {0, 8, 16}) {
            largest = std::max(largest, std::abs(static_cast<int>((a >> shift) & 0xff) -
                                                 static_cast<int>((b >> shift) & 0xff)));
        }
    }
    const std::size_t total = first->pixels.size();
    std::printf("%zu of %zu pixels differ (%.3f %%), by at most %d of 255 in a channel\n", differing, total,
                100.0 * static_cast<double>(differing) / static_cast<double>(total), largest);
    return differing * 1000 <= total * static_cast<std::size_t>(most_per_mille) ? 0 : 1;
}

std::optional<int> number(std::string_view text) {
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > 100'000) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return text.empty() ? std::nullopt : std::optional(value);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "port") {
        return print_free_port();
    }
    if ((args.size() == 3 || args.size() == 4) && args[0] == "grab" && number(args[1])) {
        const auto timeout = args.size() == 4 ? number(args[3]) : std::optional(60);
        if (timeout) {
            return grab(*number(args[1]), std::string(args[2]), std::chrono::seconds(*timeout));
        }
    }
    if (args.size() == 4 && args[0] == "compare" && number(args[3])) {
        return compare(std::string(args[1]), std::string(args[2]), *number(args[3]));
    }
    std::fprintf(stderr,
                 "usage: screen-still port | grab <port> <file.ppm> [<timeout s>] | compare <a.ppm> <b.ppm> "
                 "<most differing per mille>\n");
    return kFailure;
}
