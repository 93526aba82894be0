// A switch between the hand-tuned kernels of the image operations (vector
// instructions, bit-parallel passes) and their plain loops. Both give the
// same results; the plain path is there so that tests can compare them and
// so that a fault in a tuned kernel can be ruled out in the field.
//
// The plain path is forced by SetPlainKernels(true) or by the environment
// variable CC_PLAIN_KERNELS=1, read once at the first question.
//
// Where a tuned kernel comes in a 512-bit and a 256-bit version, the
// 512-bit one runs when the processor has it, unless SetNo512Kernels(true)
// or CC_NO_512_KERNELS=1 asks for the 256-bit one, so that tests can
// compare the two on one machine.
//
// The linking of edge detection does its rows with vectors where the
// processor has them; SetWordLinking(true) or CC_WORD_LINKING=1 makes it go
// word by word, as on a processor without them, so that tests reach that
// path on any machine.
#pragma once

void SetPlainKernels(bool plain);
bool PlainKernels();

void SetNo512Kernels(bool no512);
bool No512Kernels();

void SetWordLinking(bool words);
bool WordLinking();
