// What the journal commands use of the tax-authority link: the coupon made
// after a commit, the stored coupon of an entry and the link's status.
#pragma once

#include "fiscal/atk/record.hpp"
#include "fiscal/atk/status.hpp"
