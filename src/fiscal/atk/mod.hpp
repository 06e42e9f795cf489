// What the journal commands use of the tax-authority link: the coupon made
// after a commit and the stored coupon of an entry.
#pragma once

#include "fiscal/atk/record.hpp"
