/*
 * Hands the whole run to the shared headless GUI runner.
 */
#include "gui/HeadlessGuiMain.h"

int main(int argc, char** argv) { return qlv::test::RunHeadlessGuiTests(argc, argv); }
