// A page of memory right below a page that cannot be touched, so that a read
// that strays past the page's end faults instead of going unseen.
#pragma once

#include <cstddef>

class guarded_page {
public:
    guarded_page();
    guarded_page(const guarded_page&) = delete;
    guarded_page& operator=(const guarded_page&) = delete;
    ~guarded_page();

    static constexpr std::size_t size = 4096;
    [[nodiscard]] char* start() const { return start_; }
    [[nodiscard]] char* end() const { return start_ + size; }

private:
    char* start_;
};
