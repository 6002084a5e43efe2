// Shared by the tests of the opening, the configuration file and the custom
// drop file: puts the session record and the reader's program-wide state
// back to what a freshly started program holds, so that each case starts
// clean in one test process.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "bbs/config.h"
#include "bbs/dropfile_record.h"
#include "platform/clock.h"
#include "session/control.h"

inline void reset_opening_state() {
    od_control = OD_CONTROL{};
    opened_dropfile() = DropFile{};
    exitinfo_free();
    session_state().inited = false;
    session_state()._is_callback = false;
    std::free(config_state()._final_dir);
    config_state() = ConfigState{};
    clock_set_source(nullptr);
}

// Changes the working directory for one scope.
class InDirectory {
public:
    explicit InDirectory(const std::string &dir) {
        char *cwd = getcwd(nullptr, 0);
        saved_ = cwd ? cwd : "/";
        std::free(cwd);
        ok_ = chdir(dir.c_str()) == 0;
    }
    ~InDirectory() {
        if (chdir(saved_.c_str()) != 0) std::abort();
    }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

// Sets or removes environment variables for one scope.
class EnvVar {
public:
    EnvVar(const char *name, const char *value) : name_(name) {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// Writes a file, making the directories on its way.
inline void write_file(const std::string &path, const std::string &content) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        mkdir(path.substr(0, pos).c_str(), 0755);
    std::ofstream(path, std::ios::binary) << content;
}
