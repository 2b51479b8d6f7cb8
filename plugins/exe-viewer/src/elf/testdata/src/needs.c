/* A library that needs the one built from lib.c. */
int add(int a, int b);
int twice(int a) { return add(a, a); }
