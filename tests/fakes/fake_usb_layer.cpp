#include "fake_usb_layer.h"
