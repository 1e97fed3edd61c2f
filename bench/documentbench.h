// What the document benchmarks share: a tagged-text document turned into
// the records of the binary stream, and a text processor whose record store
// holds them, ready to be laid out.
#pragma once
#include <algorithm>
#include <memory>
#include <string>

#include "document/bintext.h"
#include "document/textprocessor.h"

namespace tw8bench {

inline tw8::u32 collect_concb(void* m, unsigned command, int a, int, const void* p) {
    if (command == tw8::cmd_write && a > 0) {
        tw8::module* s = (tw8::module*)m;
        ((std::string*)s->payload)->append((const char*)p, (size_t)a);
    }
    return command == tw8::cmd_write ? (tw8::u32)a : 0;
}

// A document written into the codec in pieces of 64 KiB, and closed.
inline void pushinto(tw8::bintext& b, const std::string& doc) {
    for (size_t i = 0; i < doc.size(); i += 65536) {
        tw8::data rec;
        tw8::memset0(&rec, sizeof rec);
        rec.type = tw8::type_bytestream;
        rec.len = (tw8::u32)std::min<size_t>(65536, doc.size() - i);
        rec.payload = (void*)(doc.data() + i);
        b.write(&rec, nullptr);
    }
    b.close();
}

// The records of a tagged-text document, without the stream header.
inline std::string records(const std::string& doc) {
    std::string out;
    tw8::module sink;
    sink.moduleinit(nullptr, "collect", collect_concb);
    sink.payload = &out;
    tw8::bintext b;
    tw8::connect(&b, &sink);
    pushinto(b, doc);
    return out.substr(32);
}

// A text processor whose store holds the records, ready for calc.
inline std::unique_ptr<tw8::textprocessor> filled(const std::string& recs) {
    std::unique_ptr<tw8::textprocessor> tp(new tw8::textprocessor);
    tp->store = (tw8::u8*)tp->mm->getmem((unsigned)recs.size() + 16);
    tp->storecap = (tw8::u32)recs.size() + 16;
    tw8::memcpy(tp->store, recs.data(), (unsigned)recs.size());
    tp->storelen = (tw8::u32)recs.size();
    return tp;
}

}  // namespace tw8bench
