#pragma once
// The content of each file of an upload, packed as the upload document carries it (gzip,
// then Base64) with the SHA-1 of the unpacked bytes, on threads of its own while the
// engine copies and reads the next file of the batch. At most as many contents are packed
// at once as the machine has cores; results come back in the order the contents went in.
#include <cstddef>
#include <future>
#include <string>
#include <vector>

class TContentPacker {
public:
    struct TPacked {
        std::string sContent;  // gzip member, Base64-encoded
        std::string sSha1;     // of the unpacked bytes, lower-case hex
    };

    TContentPacker();
    TContentPacker(const TContentPacker&) = delete;
    TContentPacker& operator=(const TContentPacker&) = delete;
    // Waits for what is still being packed and throws it away.
    ~TContentPacker();

    // Starts packing; waits first when as many are already being packed as there are cores.
    void Add(std::string content);
    // Every content added since the last Finish or Discard, packed, in order; rethrows the
    // first failure (after waiting for the rest).
    std::vector<TPacked> Finish();
    // Waits for what is being packed and forgets it.
    void Discard();

private:
    static TPacked Pack(const std::string& content);

    std::size_t _iAtOnce;
    std::vector<std::future<TPacked>> _aPending;
};
