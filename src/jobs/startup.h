#pragma once
// The start-up steps that prepare the configuration, shared by varnel-cli and
// the desktop program; they run after the terminal list is loaded and before
// the command line picks the job.
namespace varnel {

// In order: makes the application folder the current directory, points the
// configuration at its config.ini, creates and reads that file
// (CheckForINI, ReadConfig), loads the project table (CheckForProjectsINI),
// and completes Cfg().FileName with PlaceInAppFolder. Throws ProgramEnd,
// after its message, when the program cannot go on.
void RunStartupSteps();

}  // namespace varnel
