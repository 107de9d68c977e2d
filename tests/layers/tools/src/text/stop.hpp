// A header of a layer the fixture's tools link.
#pragma once
