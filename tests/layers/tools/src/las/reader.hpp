// A header of a layer the fixture's tools do not link.
#pragma once
