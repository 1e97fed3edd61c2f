// Test tool: scriptrun FILE compiles a script through the line filters that
// the text processor puts in front of the engine (without its prelude), runs
// it for one pass and lets printf and puts reach standard output. A script
// that does not compile prints "error script" and the compiler's text and
// ends with status 1.
#include "runtime/os.h"
#include "runtime/sysprocess.h"
#include "script/tw8pl_vm.h"
#include "tests/script/scriptchain.h"

namespace tw8 {

void memoryinit(unsigned&, unsigned&) {}

void mmain() {
    if (process->start->argc < 2) {
        puts("usage: scriptrun FILE");
        process->exitcode = 2;
        return;
    }
    const char* path = process->start->argv[1];
    int fd = os_fopenregular(path);
    if (!fd) {
        printf("scriptrun: cannot read %s\n", path);
        process->exitcode = 2;
        return;
    }
    textbuffer source;
    for (;;) {
        char* p = source.textbufreserve(65536);
        int n = os_read(fd, p, 65536);
        if (n <= 0) break;
        source.textbufsetwritten((unsigned)n);
    }
    os_close(fd);

    tw8pl engine;
    textbuffer result;
    bool ok;
    {
        // The output pin carries the listing; while running it would carry
        // host calls, which this tool does not answer: the chain lets it go.
        tw8test::scriptchain filters(engine, source.text, source.textlen, &result);
        ok = engine.compile("textprocessorstartvar", false, 0);
    }
    if (!ok) {
        puts("error script");
        if (result.textlen) puts(result.text, result.textlen);
        process->exitcode = 1;
        return;
    }
    // A compile that stops at the assembler text: assemble and load here.
    bool own;
    if (!tw8test::assembleleft(engine, false, own)) {
        puts("error script");
        process->exitcode = 1;
        return;
    }
    if (own) {
        u32* image = engine.code;
        engine.load(image, engine.codelen);
        usemem(engine.mm)->freemem(image);
    }
    engine.run(0, 0);
}

}  // namespace tw8
