#ifndef FUZZREADER_H
#define FUZZREADER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The fuzzer's input taken field by field, little-endian; past its end every field is 0.
struct FuzzReader
{
    const uint8_t *data;
    size_t size;

    template<typename T> T take()
    {
        T value {};
        if (size >= sizeof value) {
            std::memcpy(&value, data, sizeof value);
            data += sizeof value;
            size -= sizeof value;
        } else {
            size = 0;
        }
        return value;
    }
};

// What must hold whatever the input: a finding when it does not.
inline void fuzzCheck(bool holds)
{
    if (!holds)
        std::abort();
}

#endif
