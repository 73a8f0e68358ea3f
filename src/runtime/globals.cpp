// runtime/globals.cpp: the run state. Kept apart from the run frame so that every
// library can link it without the instrument.
#include "runtime/run.h"

uint64_t zqncount = 1000000;
uint64_t zqrun_num = 0;
int64_t zqseed = 0;
time_t zqstartdate = 0;
int zqdotrace = 0;
int zqgravitation = 0;
int zqdisable_output_files = 0;
char* zqdirname = nullptr;
char* zqformat = nullptr;
char* zqinstrument_exe = nullptr;
const char zqinstrument_name[] = "Kolvane";
const char zqinstrument_source[] = "Kolvane.instr";
const int zqtraceenabled = 1;
const int zqdefaultmain = 1;
FILE* zqsiminfo_file = nullptr;
const char* volatile zqsig_message = "";

double zqnx, zqny, zqnz, zqnvx, zqnvy, zqnvz, zqnt, zqnsx, zqnsy, zqnsz, zqnp;
