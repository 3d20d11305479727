// Injected failures for tests of the error and recovery paths.
//
// The code of extraction, patching and installation counts its operations at a few
// points; a test arms a point so that one of the coming operations there fails
// as if the platform had refused it. Unarmed (the state of every real run) a
// point costs one atomic load and changes nothing.
//
// The installation also counts its steps - every change it makes on disk, in
// the program folder, the backup folder and the journal, and every step of a
// rollback - so that a test can end the process abruptly right after any one
// of them, as a kill or a power cut would: no destructor, no rollback.
#pragma once

namespace install::fault {

enum class Point {
  kArchiveRead,   // reading one chunk of an entry's data from the archive, or of a patch
  kFileWrite,     // writing one chunk to an unpacked or patched file
  kKeepOld,       // moving a program file's old content aside before it is replaced
  kFileCopy,      // copying one file into the program folder (fails after the copy)
};

// Makes the `n`-th operation at `point` from now on fail (1 = the next one),
// once. 0 disarms the point.
void FailAt(Point point, int n);

// Disarms every point and the crash.
void Reset();

// Counts one operation at `point`; true when this is the one to fail.
bool Hit(Point point);

// Ends the process (platform::KillCurrentProcess) right after the `n`-th step
// from now on (1 = the next one). 0 disarms it.
void CrashAfterStep(int n);

// Counts one step taken; ends the process when it is the armed one.
void StepTaken();

}  // namespace install::fault
