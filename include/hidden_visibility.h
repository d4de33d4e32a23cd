// Included first in every target translation unit. Declarations as well as definitions get
// hidden visibility, so the compiler reaches every object PC-relative and never through a GOT.
#pragma GCC visibility push(hidden)
