/*
 * Walks the families in report_order() three times over, once per hook, skipping each family that
 * leaves the hook null.
 */
#include "config/report.h"

#include "stage/stage_family.h"

void derive_stages(Config& c)
{
    for (const StageFamily* family : report_order())
        if (family->derive)
            family->derive(c);
}

void print_general_stage_lines(const Config& c)
{
    for (const StageFamily* family : report_order())
        if (family->general_report)
            family->general_report(c);
}

Status print_stage_report(const Config& c)
{
    // The first failed status ends the walk, so later families print nothing.
    for (const StageFamily* family : report_order())
        if (family->report)
            if (Status s = family->report(c); !s)
                return s;
    return {};
}
