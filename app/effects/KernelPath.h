// A switch between the hand-tuned kernels of the image operations (vector
// instructions, bit-parallel passes) and their plain loops. Both give the
// same results; the plain path is there so that tests can compare them and
// so that a fault in a tuned kernel can be ruled out in the field.
//
// The plain path is forced by SetPlainKernels(true) or by the environment
// variable CC_PLAIN_KERNELS=1, read once at the first question.
#pragma once

void SetPlainKernels(bool plain);
bool PlainKernels();
