// Records of the script engine's assembler and virtual machine: assembler
// records, the code image header, runtime opcodes, slots, stack entries,
// tasks and the callback table. The host reads argument slots through
// tw8pl::vm_getint, vm_getreal and vm_getstring and needs only this header.
#pragma once
#include "script/tw8pl.h"

namespace tw8 {

// ---------------------------------------------------------------- assembler

// Record types: the mnemonic index of an instruction line, or a pool item.
enum : u32 {
    mn_nop = 0,
    mn_pushn = 1,
    mn_pushv = 2,
    mn_pushs = 3,
    mn_pop = 4,
    mn_op = 5,
    mn_jmp = 6,
    mn_jz = 7,
    mn_jnz = 8,
    mn_call = 9,
    mn_return = 10,
    mn_callfct = 11,
    mn_popret = 12,
    mn_switch = 13,
    mn_case = 14,
    mn_popidx = 15,    // pop[]
    mn_pushvidx = 16,  // pushv[]
    mn_dup = 17,
    mn_pushf = 18,
    mn_popoidx = 19,
    mn_pop_o = 21,
    mn_callfct_o = 23,
    mn_call_o = 25,
    mn_pushv_o = 27,
    mn_setvarint = 29,
    mn_inc = 30,
    mn_dec = 31,
    mn_retz = 32,
    mn_jzeq = 33,
    mn_jzneq = 34,
    mn_jzandand = 35,
    mn_jzoror = 36,
    mn_jzsm = 37,
    mn_jzgr = 38,
    mn_jzgreq = 39,
    mn_jzsmeq = 40,
    mn_sets = 41,
    mn_sleepconst = 42,
    mn_pushvn = 43,
    mn_pop_oidx = 44,    // pop_o[]_
    mn_pushv_oidx = 45,  // pushv_o[]_
    mn_array = 46,
    mn_pushcidx = 47,    // pushc[]
    mn_pushsl = 48,
    mn_pushnr = 49,
    mn_setvarreal = 50,
    mn_pushcar = 51,
    mn_count = 52,

    at_label = 1024,
    at_string = 1025,
    at_variable = 1026,
    at_function = 1027,
    at_object = 1028,
    at_constarray = 1029,
};

// One assembler line, or one laid-out pool item.
struct tw8pl::asmstruct {
    u32 type;
    u32 address;  // word index; labels: the next instruction's
    u32 value2;   // pool address of the string of pushs, sets and string cases
    u32 operand;  // constant, float bits, object index, packed operator, count
    u32 slot;     // variables: slot; functions and objects: number
    u32 fnumber;
    u32 faddress;    // code address, 0 without code
    u32 ffirstslot;  // first slot of the frame
    u32 fvarcount;
    const char* text;  // name, label or literal
    void* data;        // constant array values (u32) or UTF-16 text of a string
    compstruct* node;
    const char* text2;  // class-qualified name; the variable of a sets record
};

// Code image header: word indexes and values.
enum : u32 {
    img_magic = 0,
    img_version = 1,
    img_length = 2,    // bytes
    img_slots = 3,     // global slots
    img_byteorder = 4, // 0 native
    img_pool = 5,      // first string, 0 without strings
    img_userword = 6,
    img_codestart = 8,
};
const u8 img_magicbytes[4] = {0x74, 0x77, 0x38, 0x20};
const u8 img_versionbytes[4] = {0xCD, 0xEF, 0x2B, 0x00};

// Runtime opcodes: the low byte of an instruction word; the operand is the
// upper 24 bits. Where two forms exist, g is the absolute (global slot) form
// and r the frame-relative one.
enum : u8 {
    opc_pushn = 2,
    opc_pushg = 3,
    opc_pushr = 4,
    opc_pushs = 5,
    opc_popg = 6,
    opc_popr = 7,
    opc_jmp = 8,
    opc_jz = 9,
    opc_jnz = 10,
    opc_return = 11,
    opc_popret = 12,
    opc_add = 13,
    opc_sub = 14,
    opc_lt = 15,
    opc_oror = 16,
    opc_callb = 17,
    opc_callg = 18,
    opc_callr = 19,
    opc_callbf = 20,
    opc_callgf = 21,
    opc_callrf = 22,
    opc_callgx = 23,
    opc_callrx = 24,
    opc_eq = 25,
    opc_ge = 26,
    opc_le = 27,
    opc_pushog = 28,
    opc_pushor = 29,
    opc_switch = 30,
    opc_case = 31,
    opc_cases = 32,
    opc_mul = 33,
    opc_popr_idx = 34,   // popr[]
    opc_popg_idx = 35,   // popg[]
    opc_pushr_idx = 36,  // pushr[]
    opc_pushg_idx = 37,  // pushg[]
    opc_dup = 38,
    opc_pushfr = 39,
    opc_pushfg = 40,
    opc_div = 41,
    opc_ne = 42,
    opc_andand = 43,
    opc_gt = 44,
    opc_callgxf = 45,
    opc_callrxf = 46,
    opc_and = 47,
    opc_or = 48,
    opc_shl = 49,
    opc_pushir_idx = 50,  // pushir[]
    opc_pushig_idx = 51,  // pushig[]
    opc_popir_idx = 52,   // popir[]
    opc_popig_idx = 53,   // popig[]
    opc_shr = 54,
    opc_pushir = 55,
    opc_pushig = 56,
    opc_poprref = 57,
    opc_popgref = 58,
    opc_mod = 59,
    opc_popoidx = 60,
    opc_popr_oidx_iidx = 61,   // popr[oidx]i[]
    opc_pushg_oidx_idx = 62,   // pushg[oidx][]
    opc_pushr_oidx_idx = 63,   // pushr[oidx][]
    opc_pushg_oidx_iidx = 64,  // pushg[oidx]i[]
    opc_pushr_oidx_iidx = 65,  // pushr[oidx]i[]
    opc_popr_oidx = 66,        // popr[oidx]
    opc_popg_oidx = 67,        // popg[oidx]
    opc_pushvng = 68,
    opc_popg_oidx_idx = 69,    // popg[oidx][]
    opc_popr_oidx_idx = 70,    // popr[oidx][]
    opc_popg_oidx_iidx = 71,   // popg[oidx]i[]
    opc_callgf_oidx = 72,
    opc_callrf_oidx = 73,
    opc_callr_oidx = 74,
    opc_callg_oidx = 75,
    opc_setsg = 76,
    opc_setsr = 77,
    opc_sleep = 78,
    opc_pushvnr = 79,
    opc_pushr_oidx = 80,
    opc_pushg_oidx = 81,
    opc_jzandand = 82,
    opc_jzoror = 83,
    opc_jzsm = 84,
    opc_jzgr = 85,
    opc_jzgreq = 86,
    opc_jzsmeq = 87,
    opc_setg = 88,
    opc_setr = 89,
    opc_incg = 90,
    opc_incr = 91,
    opc_decg = 92,
    opc_decr = 93,
    opc_pushn24 = 94,
    opc_retz = 95,
    opc_jzeq = 96,
    opc_jzneq = 97,
    opc_pushic_idx = 98,  // pushic[]
    opc_lsr = 99,         // >>>
    opc_pushnr = 100,
    opc_setgr = 101,
    opc_setrr = 102,
    opc_pushcar = 103,
};

// ---------------------------------------------------------------- machine

// Slot types; stack entries use the same codes.
enum : u32 {
    vt_int = 0,
    vt_pool = 1,        // word index of a UTF-16 string in the image
    vt_block = 7,       // object block: target = first slot, value = slots
    vt_ref = 8,         // target = another slot
    vt_slotarray = 9,   // element table of slots
    vt_function = 10,   // value = code address, aux = frame offset
    vt_own = 12,        // own string: buffer and capacity
    vt_shared = 13,     // shared string: target = the owning slot
    vt_char = 14,       // element push of one character
    vt_newstring = 16,  // stack only: a new string handed over
    vt_intarray = 17,
    vt_intarrayref = 18,
    vt_slotarrayref = 20,
    vt_chararray = 23,
    vt_real = 25,
    vt_const = 26,  // word index of an i32 array in the image
};

// Frame kinds of the stack entries that calls push.
enum : u32 {
    fr_end = 2,
    fr_callg = 3,
    fr_callr = 4,
    fr_callgf = 5,
    fr_callrf = 6,
    fr_endcall = 11,
    fr_oidx = 21,
    fr_oidxf = 22,
};

// Task states.
enum : i32 { task_ended = 0, task_ready = 1, task_sleeping = 2, task_waiting = 3 };

struct tw8pl::varstruct {
    u32 type;
    i32 value;  // int, float bits, word index, code address or count
    u32 aux;    // frame offset of a function reference
    u32 capacity;  // bytes of buffer
    u32 tablecap;  // entries of table
    u32 elemsize;  // slots per entry of table: 1 for slot arrays, the block size for objects
    void* buffer;  // UTF-16 text of an own string, or the i32 elements of an int array
    varstruct* target;
    varstruct* source;  // the slot the last assigned value was pushed from
    varstruct** table;  // element slots, or object blocks
};

struct tw8pl::stackentry {
    u32 type;
    i32 value;
    u32 aux;
    u32 localsn;  // frames: slots of the saved locals base array
    varstruct* slot;
    varstruct* source;
    void* buffer;  // type 16: the handed-over text (value = its capacity in bytes)
    varstruct* locals;  // frames: the saved locals base
};

// Makes e an entry of the given type and value that holds nothing else.
inline void vm_setentry(tw8pl::stackentry* e, u32 type, i32 value, tw8pl::varstruct* slot = nullptr,
                        tw8pl::varstruct* source = nullptr) {
    e->type = type;
    e->value = value;
    e->aux = 0;
    e->localsn = 0;
    e->slot = slot;
    e->source = source;
    e->buffer = nullptr;
    e->locals = nullptr;
}

const u32 vm_stacksize = 128;
const u32 vm_objregs = 10;

struct tw8pl::taskstruct {
    u32 pc;
    i32 state;
    i32 sleepcount;
    i32 framebase;
    u32 number;
    u32 localsn;  // slots of the locals base array
    stackentry* sp;  // next free entry
    stackentry stack[vm_stacksize];
    stackentry* result;
    // getline and getcomma: the text read last and the offset reached in it
    const u16* linetext;
    u32 linepos;
    const u16* itemtext;
    u32 itempos;
    u32 oidx[vm_objregs];
    u32 osize[vm_objregs];
    varstruct* locals;
};

struct tw8pl::callbackstruct {
    u32 address;
    u32 framebase;
    u32 user;
    varstruct* frameslot;
    varstruct* locals;
    taskstruct* task;
};

struct tw8pl::vmtext {
    const u16* p;
    u32 cap;  // units that may be read from p; a 0 unit ends the text earlier
};

// Units of a text before its 0 unit (or its whole storage).
u32 vm_textlength(const tw8pl::vmtext& x);
// Float to int with saturation (NaN gives 0), and the bits of a real.
i32 vm_floattoint(float f);
float vm_bitsfloat(i32 bits);
i32 vm_floatbits(float f);

// Bounds of the machine: indexes, texts, tasks and the memory of one script.
const u32 vm_maxindex = 1u << 20;      // array and object-array elements
const u32 vm_maxunits = 1u << 21;      // units of one text (4 MiB)
const u32 vm_maxtasks = 1024;
const u32 vm_maxcallbacks = 65536;
const u64 vm_maxpool = 256ull << 20;   // bytes the machine pool may take
const u32 vm_maxslots = 1u << 20;      // global slots of an image
const u32 vm_steps = 1000000;          // instructions per task and pass
const u32 vm_maxargs = 32;             // argument slots a call may hand over

// The slot a chain of references ends at.
inline tw8pl::varstruct* tw8pl::vm_resolve(varstruct* s) {
    for (u32 k = 0; s && s->type == vt_ref && s->target && k < 64; k++) s = s->target;
    return s;
}

// Work on texts and arrays counts against the instruction bound of a pass:
// one step for 16 units, so that no pass runs long however large its texts.
inline void tw8pl::vm_charge(u64 units) {
    u64 w = vmwork + (units >> 4);
    vmwork = w > steplimit ? steplimit : (u32)w;
}

}  // namespace tw8
