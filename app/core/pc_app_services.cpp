/*
 * Returns one instance per process, built on the first call.
 */
#include "core/pc_app_services.h"

PcAppServices &PcAppServices::current()
{
    static PcAppServices services;
    return services;
}
