// What the library frame calls in optional content and page artwork.
#pragma once

void PDPageArtworkInit();
void PDOCTerminate();
void POSBindStatics();
