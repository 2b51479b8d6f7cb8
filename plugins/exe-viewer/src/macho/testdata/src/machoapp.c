/* An executable that imports from the dylib built from macho.c. */
extern int mach_add(int a);
int main(void) { return mach_add(1); }
