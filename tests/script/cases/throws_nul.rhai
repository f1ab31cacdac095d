// A module whose text raises an error that holds a NUL.
throw "bad \0 byte";
