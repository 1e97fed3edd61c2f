// Helpers of the image tests: a scanline source built from a vector of rows,
// a puller that collects a scanline stream, a byte sink, and the process
// environment for the terminal variables.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "images/scanline.h"
#include "runtime/programinfo.h"
#include "runtime/sysprocess.h"
#include "tests/testsupport.h"

namespace tw8test {

// One scanline stream as it was pulled: the header fields and every row.
struct pulled {
    bool header = false;
    tw8::u16 lastflags = 0;
    tw8::u32 xs = 0, ys = 0, format = 0;
    tw8::u8 scanflags = 0;
    std::vector<tw8::u32> palette;  // two entries for format 1
    std::vector<int> lns;
    std::vector<std::string> rows;
};

// Pulls records from a producer with 'D' until an answer 0 that is not its
// header, or a limit of rows.
inline pulled pullall(tw8::module& producer, unsigned limit = 100000) {
    pulled p;
    for (unsigned guard = 0; guard < limit + 8; guard++) {
        tw8::data* rec = nullptr;
        tw8::u32 r = producer.command(tw8::cmd_readdata, 128, 0, &rec);
        if (!rec) break;
        p.lastflags = rec->flags;
        if (rec->type == tw8::type_scanline && (rec->flags & tw8::flag_header)) {
            p.header = true;
            p.xs = rec->u.scan.xs;
            p.ys = rec->u.scan.ys;
            p.format = rec->u.scan.format;
            p.scanflags = rec->u.scan.scanflags;
            if (p.format == 1 && rec->u.scan.palette)
                p.palette = {rec->u.scan.palette[0], rec->u.scan.palette[1]};
        }
        if (!r) {
            if (p.rows.empty() && !(rec->flags & (tw8::flag_end | tw8::flag_error)) && guard < 2) continue;
            break;
        }
        p.lns.push_back(rec->u.scan.ln);
        p.rows.push_back(std::string((const char*)rec->payload, rec->len));
        if (p.rows.size() >= limit) break;
    }
    return p;
}

// The 32-bit pixels of every row pulled, in order.
inline std::vector<tw8::u32> pixels(const pulled& p) {
    std::vector<tw8::u32> px;
    for (auto& r : p.rows)
        for (size_t i = 0; i + 4 <= r.size(); i += 4) px.push_back(*(const tw8::u32*)(r.data() + i));
    return px;
}

// The directory a fixture script of tests/images wrote, made once per test
// program.
inline const tempdir& scriptfixtures(const std::string& script) {
    static std::map<std::string, std::unique_ptr<tempdir>> made;
    std::unique_ptr<tempdir>& d = made[script];
    if (!d) {
        d.reset(new tempdir);
        std::string out;
        EXPECT_EQ(run("/usr/bin/python3 " + sourcedir() + "/tests/images/" + script + " " + d->path(), &out), 0) << out;
    }
    return *d;
}

// A producer of scanline records from rows held in memory: a header answer
// first, then each row, then the end.
struct rowsource : tw8::module {
    std::vector<std::string> rows;
    std::vector<int> lns;
    std::vector<tw8::u32> palette;
    tw8::u32 xs, ys, format;
    tw8::u8 scanflags;
    size_t next;
    bool headerdone;

    rowsource(tw8::u32 w, tw8::u32 h, tw8::u32 f) : xs(w), ys(h), format(f), scanflags(0), next(0), headerdone(false) {
        moduleinit(nullptr, "rowsource", concb, tw8::type_scanline);
    }
    static tw8::u32 concb(void* m, unsigned command, int, int, const void* ptr) {
        rowsource* s = (rowsource*)m;
        if (command != tw8::cmd_readdata || !ptr) return 0;
        *(tw8::data**)ptr = s;
        tw8::memset0(&s->u, sizeof s->u);
        s->type = tw8::type_scanline;
        s->u.scan.xs = s->xs;
        s->u.scan.ys = s->ys;
        s->u.scan.format = (tw8::u16)s->format;
        s->u.scan.scanflags = s->scanflags;
        s->u.scan.palette = s->palette.empty() ? nullptr : s->palette.data();
        if (!s->headerdone) {
            s->headerdone = true;
            s->flags |= tw8::flag_header;
            return 0;
        }
        if (s->next >= s->rows.size()) {
            s->flags |= tw8::flag_end;
            return 0;
        }
        size_t i = s->next++;
        s->u.scan.ln = i < s->lns.size() ? s->lns[i] : (int)i;
        s->payload = (void*)s->rows[i].data();
        s->len = (tw8::u32)s->rows[i].size();
        return 1;
    }
};

// A sink of pushed bytes.
struct bytesink : tw8::module {
    std::string bytes;
    bytesink() { moduleinit(nullptr, "bytesink", concb); }
    static tw8::u32 concb(void* m, unsigned command, int a, int, const void* ptr) {
        bytesink* s = (bytesink*)m;
        if (command == tw8::cmd_write && a > 0 && ptr) s->bytes.append((const char*)ptr, (size_t)a);
        return command == tw8::cmd_write ? (tw8::u32)a : 0;
    }
};

// Rows of 32-bit pixels as the bytes of a row.
inline std::string row32(const std::vector<tw8::u32>& px) {
    return std::string((const char*)px.data(), px.size() * 4);
}

// The environment the system's getenv sees, for the life of the object.
class envscope {
public:
    explicit envscope(const std::vector<std::string>& vars) : strings(vars) {
        tw8::process->getenv("PATH", nullptr, 0);  // the program information exists from here on
        saved = tw8::process->info->environment;
        for (auto& s : strings) vec.push_back(&s[0]);
        vec.push_back(nullptr);
        tw8::process->info->environment = vec.data();
    }
    ~envscope() { tw8::process->info->environment = saved; }

private:
    std::vector<std::string> strings;
    std::vector<char*> vec;
    char** saved;
};

}  // namespace tw8test
