// The process's time zone set to a TZ value for the length of a scope, and
// put back after it.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class zone_setting {
public:
    explicit zone_setting(const char* rules)
    {
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        set(rules);
    }
    zone_setting(const zone_setting&) = delete;
    zone_setting& operator=(const zone_setting&) = delete;
    ~zone_setting()
    {
        if (saved_)
            set(saved_->c_str());
        else
            set(nullptr);
    }

private:
    static void set(const char* rules)
    {
#ifdef _WIN32
        _putenv_s("TZ", rules ? rules : "");
        _tzset();
#else
        if (rules)
            setenv("TZ", rules, 1);
        else
            unsetenv("TZ");
        tzset();
#endif
    }
    std::optional<std::string> saved_;
};
