// A page of memory right below a page that cannot be touched, so that a read
// that strays past the page's end faults instead of going unseen. The page's
// address is an even or an odd multiple of its size, as asked, so that a test
// can show that a page check looks at the address's low bits alone.
#pragma once

#include <cstddef>

class guarded_page {
public:
    explicit guarded_page(bool odd = false);
    guarded_page(const guarded_page&) = delete;
    guarded_page& operator=(const guarded_page&) = delete;
    ~guarded_page();

    static constexpr std::size_t size = 4096;
    [[nodiscard]] char* start() const { return start_; }
    [[nodiscard]] char* end() const { return start_ + size; }

private:
    char* block_;  // three pages, the usable one and its guard among them
    char* start_;
};
