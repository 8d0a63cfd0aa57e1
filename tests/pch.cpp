// Carrier of the precompiled GoogleTest header shared by every test program.
